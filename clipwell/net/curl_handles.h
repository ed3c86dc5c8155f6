#pragma once

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// What every libcurl client of the core shares: owners for its handles, the one-time global set-up and the
// choice of trusted certificate authorities.
namespace clipwell {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// curl_global_init, once per process, before the first handle.
void ensure_curl_initialised();

// A new easy handle; throws std::bad_alloc when libcurl cannot make one.
CurlEasy make_curl_easy();

// Appends one "Name: value" line to `list`.
void append_header(CurlSlist& list, const std::string& header);

// Points `handle` at the certificate authorities named by CURL_CA_BUNDLE, SSL_CERT_FILE and SSL_CERT_DIR, as
// curl's own command-line tool reads them, so a company proxy's or a test's authority can be trusted; without
// them the system store applies.
void trust_certificate_authorities(CURL* handle);

namespace detail {

struct CertificateAuthorities {
    std::optional<std::string> bundle;     // CURLOPT_CAINFO
    std::optional<std::string> directory;  // CURLOPT_CAPATH
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// CURL_CA_BUNDLE alone decides when set; otherwise SSL_CERT_FILE gives the bundle and SSL_CERT_DIR the
// directory. Empty values count as unset.
CertificateAuthorities certificate_authorities(const EnvironmentLookup& environment);

}  // namespace detail

}  // namespace clipwell

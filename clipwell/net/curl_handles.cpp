/*
 * Wraps libcurl's C handles for the rest of the net code. An easy handle leaves make_curl_easy
 * already owned, after a set-up that runs once, and header lists grow in place under their owner.
 * Certificate locations are chosen from an environment lookup by a function that touches no
 * handle, and only then written to the handle.
 */
#include "clipwell/net/curl_handles.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>

#include "clipwell/platform/environment.h"

namespace clipwell {

void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A throw leaves the once_flag unset, so the next caller tries the set-up again.
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("curl_global_init failed");
    });
}

CurlEasy make_curl_easy() {
    ensure_curl_initialised();
    CurlEasy handle(curl_easy_init());
    if (!handle) throw std::bad_alloc();
    return handle;
}

void append_header(CurlSlist& list, const std::string& header) {
    curl_slist* extended = curl_slist_append(list.get(), header.c_str());
    // A failed append leaves the old list intact, and `list` still owns it.
    if (extended == nullptr) throw std::bad_alloc();
    // On success the old head is part of the extended list, which the owner now holds.
    (void)list.release();
    list.reset(extended);
}

void trust_certificate_authorities(CURL* handle) {
    const auto authorities = detail::certificate_authorities(
        [](const char* name) { return platform::environment_variable(name); });
    // libcurl copies string options, so they may point into a local that ends with this call.
    if (authorities.bundle) curl_easy_setopt(handle, CURLOPT_CAINFO, authorities.bundle->c_str());
    if (authorities.directory) curl_easy_setopt(handle, CURLOPT_CAPATH, authorities.directory->c_str());
}

namespace detail {

CertificateAuthorities certificate_authorities(const EnvironmentLookup& environment) {
    const auto named = [&](const char* name) -> std::optional<std::string> {
        auto value = environment(name);
        if (value && value->empty()) return std::nullopt;
        return value;
    };
    CertificateAuthorities authorities;
    if (auto bundle = named("CURL_CA_BUNDLE")) {
        authorities.bundle = std::move(bundle);
        return authorities;
    }
    authorities.bundle = named("SSL_CERT_FILE");
    authorities.directory = named("SSL_CERT_DIR");
    return authorities;
}

}  // namespace detail

}  // namespace clipwell

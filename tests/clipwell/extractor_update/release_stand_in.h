#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "clipwell/acquisition/child_process.h"
#include "clipwell/acquisition/child_process_internal.h"
#include "clipwell/extractor_update/extractor_update.h"
#include "clipwell/foundation/atomic_file.h"
#include "clipwell/foundation/digest.h"
#include "clipwell/foundation/paths.h"
#include "http_server.h"
#include "release_signing.h"
#include "test_support.h"

// The extractor's release host over HTTPS on loopback, and small fake extractors for it to serve.
namespace clipwell::testing {

// A Python zipapp that answers --version with `version`, -J (--dump-single-json) with a small info record
// (or, for an address containing "fail", with "ERROR: Unsupported URL"), and a cookie export with an empty
// cookie file. Each call is appended to $FAKE_EXTRACTOR_LOG as "<version> <arguments>".
inline std::filesystem::path make_fake_extractor(const std::filesystem::path& directory,
                                                 const std::string& version, int version_exit_code = 0) {
    const std::filesystem::path source = directory / ("fake-" + version + "-source");
    std::filesystem::create_directories(source);
    clipwell::write_text_file(
        source / "__main__.py",
        "import json, os, sys\n"
        "VERSION = '" +
            version +
            "'\n"
            "args = sys.argv[1:]\n"
            "log = os.environ.get('FAKE_EXTRACTOR_LOG')\n"
            "if log:\n"
            "    with open(log, 'a') as out:\n"
            "        out.write(VERSION + ' ' + ' '.join(args) + '\\n')\n"
            "if '--version' in args:\n"
            "    print(VERSION)\n"
            "    sys.exit(" +
            std::to_string(version_exit_code) +
            ")\n"
            "if '--cookies' in args:\n"
            "    with open(args[args.index('--cookies') + 1], 'w') as out:\n"
            "        out.write('# Netscape HTTP Cookie File\\n')\n"
            "    sys.exit(0)\n"
            "if '--dump-single-json' in args or '-J' in args:\n"
            "    url = args[-1]\n"
            "    if 'fail' in url:\n"
            "        sys.stderr.write('ERROR: Unsupported URL: ' + url + '\\n')\n"
            "        sys.exit(1)\n"
            "    print(json.dumps({'id': 'fake1', 'title': 'Fake video', 'webpage_url': url}))\n"
            "    sys.exit(0)\n"
            "sys.stderr.write('ERROR: the fake extractor does not know this call\\n')\n"
            "sys.exit(2)\n");
    const std::filesystem::path target = directory / ("yt-dlp-" + version);
    clipwell::ChildProcessSpec spec;
    spec.arguments = {"python3", "-m",
                      "zipapp",  clipwell::path_to_utf8(source),
                      "-o",      clipwell::path_to_utf8(target),
                      "-p",      "/usr/bin/env python3"};
    clipwell::check_child_process(clipwell::run_child_process(spec), "python3 -m zipapp");
    return target;
}

// One release as the host serves it.
struct Release {
    std::string version;
    std::map<std::string, std::string> files;  // SHA2-256SUMS, SHA2-256SUMS.sig, yt-dlp
};

// `extractor` as release `version`, its checksum file signed by `signer`.
inline Release signed_release(const std::string& version, const std::string& extractor,
                              const TestSigningKey& signer) {
    Release release{version, {}};
    release.files["yt-dlp"] = extractor;
    release.files["yt-dlp.exe"] = "MZ not for this system";
    release.files["SHA2-256SUMS"] = clipwell::sha256_hex(extractor) + "  yt-dlp\n" +
                                    clipwell::sha256_hex(release.files["yt-dlp.exe"]) + "  yt-dlp.exe\n";
    release.files["SHA2-256SUMS.sig"] = sign_detached(signer, release.files["SHA2-256SUMS"]);
    return release;
}

// The host: `/releases/latest` → `/releases/tag/<version>`; `/releases/download/<version>/<file>` → the
// download host `localhost` (the same server under its other name), which serves the file with ranges.
// `intercept` answers a request in place of the host when it returns a response.
class ReleaseHostStandIn {
  public:
    explicit ReleaseHostStandIn(const std::filesystem::path& directory)
        : certificate_(make_test_certificate(directory)),
          server_([this](const HttpRequest& request) { return answer(request); },
                  HttpServerOptions{false, certificate_.certificate, certificate_.private_key}) {}

    void publish(Release release) {
        const std::lock_guard lock(mutex_);
        release_ = std::move(release);
    }
    void intercept(std::function<std::optional<HttpResponse>(const HttpRequest&)> handler) {
        const std::lock_guard lock(mutex_);
        intercept_ = std::move(handler);
    }

    std::string origin(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(server_.port());
    }
    std::string base_url() const { return origin() + "/releases"; }
    const std::filesystem::path& certificate() const { return certificate_.certificate; }
    std::vector<HttpRequest> requests() const { return server_.requests(); }

    // The settings that point the program at this host and trust its certificate.
    void point_at(ScopedEnv& env) const {
        env.set("CLIPWELL_EXTRACTOR_RELEASE_URL", base_url())
            .set("CLIPWELL_EXTRACTOR_DOWNLOAD_HOSTS", "localhost")
            .set("CURL_CA_BUNDLE", certificate_.certificate.string());
    }

    static HttpResponse redirect(const std::string& location) {
        HttpResponse response = HttpResponse::text(302, "");
        response.headers.emplace_back("Location", location);
        return response;
    }

  private:
    HttpResponse answer(const HttpRequest& request) {
        std::function<std::optional<HttpResponse>(const HttpRequest&)> handler;
        Release release;
        {
            const std::lock_guard lock(mutex_);
            handler = intercept_;
            release = release_;
        }
        if (handler) {
            if (auto response = handler(request)) return *response;
        }
        const std::string download = "/releases/download/" + release.version + "/";
        const std::string asset = "/assets/" + release.version + "/";
        if (request.path == "/releases/latest") return redirect(base_url() + "/tag/" + release.version);
        if (request.path.starts_with(download)) {
            return redirect(origin("localhost") + asset + request.path.substr(download.size()));
        }
        if (request.path.starts_with(asset)) {
            const auto file = release.files.find(request.path.substr(asset.size()));
            if (file != release.files.end())
                return ranged_response(request, file->second, "application/octet-stream");
        }
        return HttpResponse::text(404, "Not Found");
    }

    TestCertificate certificate_;
    mutable std::mutex mutex_;
    Release release_;
    std::function<std::optional<HttpResponse>(const HttpRequest&)> intercept_;
    HttpServer server_;
};

}  // namespace clipwell::testing

/*
 * Drives HttpServer with the curl command line, so that ranges, recorded requests and clipped
 * bodies are checked as a separate client process sees them.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "http_server.h"

namespace clipwell::testing {
namespace {

// The text goes through a shell, so arguments need shell quoting. curl's exit status is dropped: a
// transfer that breaks off still returns the bytes that arrived, which the truncation test needs.
std::string curl(const std::string& arguments) {
    std::string output;
    FILE* pipe = ::popen(("curl -s " + arguments).c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

TEST(HttpServer, ServesRangesAndRecordsRequests) {
    HttpServer server([](const HttpRequest& request) {
        if (request.path == "/data")
            return ranged_response(request, "0123456789", "application/octet-stream");
        return HttpResponse::text(404, "missing");
    });
    EXPECT_EQ(curl(server.url("/data")), "0123456789");
    EXPECT_EQ(curl("-r 3-5 " + server.url("/data")), "345");
    EXPECT_EQ(curl("-r 7- " + server.url("/data")), "789");
    // The content has 10 bytes, so a range from offset 20 has nothing to give.
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' -r 20- " + server.url("/data")), "416");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + server.url("/nothing?x=1")), "404");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].header("range"), "bytes=3-5");
    EXPECT_EQ(requests[4].query, "x=1");
}

TEST(HttpServer, TruncatedBodyEndsEarly) {
    HttpServer server([](const HttpRequest&) {
        HttpResponse response = HttpResponse::text(200, std::string(1000, 'x'));
        response.truncate_after = 100;
        return response;
    });
    EXPECT_EQ(curl(server.url("/")).size(), 100u);
}

}  // namespace
}  // namespace clipwell::testing

// The updater's HTTP client as the Windows program runs it, for
// test_proxy.py: fetches one address and prints the outcome as one JSON
// line, {"status": 200, "body": "..."} or {"error": "..."}.
//   update_http_probe URL CA_FILE
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tray_base/updater/http.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: update_http_probe URL CA_FILE\n", stderr);
        return 2;
    }
    tray_base::updater::HttpOptions options;
    options.user_agent = "update-http-probe/1";
    options.extra_ca_file = argv[2];
    auto response = tray_base::updater::http_get(argv[1], "application/json", options);
    const nlohmann::json out = response
                                   ? nlohmann::json{{"status", response->status}, {"body", response->body}}
                                   : nlohmann::json{{"error", response.error()}};
    std::puts(out.dump().c_str());
    std::fflush(stdout);
    return 0;
}

#pragma once
// HTTPS GET requests with full certificate verification against the system
// store (and, in test builds, one extra trusted certificate file), through
// the proxy the system's settings name for the address (shell/system_proxy.hpp),
// as the web view's requests go. A proxy that asks for credentials gets
// those the settings keep for it, or else the signed-in user's own
// (Negotiate or NTLM).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace tray_base::updater {

struct HttpOptions {
    std::string user_agent;
    std::string extra_ca_file;  // PEM trusted besides the system store; empty: none
    // A connection that takes longer than this fails.
    std::chrono::seconds connect_timeout{30};
    // A transfer that receives no byte for this long fails; there is no
    // overall time-out.
    std::chrono::seconds stall_timeout{60};
};

struct HttpResponse {
    long status = 0;
    std::optional<std::uint64_t> content_length;
    std::string body;
};

// Called with each chunk's length and the announced total, if any.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

// https only: follows redirects while they stay on https, and fails with
// "redirect to {} refused: update traffic is https only" when one leaves it.
// Otherwise fails only when no response arrives (the client's own error
// text), or when the body is longer than `max_body` bytes (announced or
// received): "the answer is longer than {} bytes". Any status is a response.
shell::Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                                     const HttpOptions& options, const ChunkCallback& on_chunk = {},
                                     std::uint64_t max_body = UINT64_MAX);

// One piece of the final response's body, with its status and announced
// length.
struct BodyChunk {
    long status = 0;
    std::optional<std::uint64_t> total;
    std::string_view bytes;
};
// Takes each piece as it arrives; false ends the transfer with an error.
using BodySink = std::function<bool(const BodyChunk& chunk)>;

// The same request with the body handed to `sink` instead of kept: the
// response's body stays empty.
shell::Result<HttpResponse> http_get_streamed(const std::string& url, const std::string& accept,
                                              const HttpOptions& options, const BodySink& sink);

// A Content-Length value: decimal digits with an optional leading "+";
// anything else gives nullopt.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// "404 Not Found": the code and its standard reason phrase (the code alone
// when it has none).
std::string status_line(long status);

}  // namespace tray_base::updater

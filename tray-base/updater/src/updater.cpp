/*
 * Finds, downloads and checks new releases. create_updater() validates the configuration and fills
 * in the endpoints, check() asks them for a manifest and picks the file for this platform, and
 * download_release() streams that file to disk while hashing it. The file is kept only if its
 * length, its signature and the version and platform in the signed comment all agree. Failures
 * travel as shell::Result values, some with a step prefix that plain_reason() recognises.
 */
#include "tray_base/updater/updater.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "shell/os.hpp"
#include "tray_base/updater/signature.hpp"
#include "tray_base/updater/signed_release.hpp"

namespace tray_base::updater {

namespace {

// The updater's own product token, sent as its User-Agent.
const char* const kUserAgent = "tray-base-updater/1.0";

bool starts_with_https(std::string_view url) {
    const std::string_view scheme = "https://";
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on after the inserted text, so a value that contains `from` itself cannot
    // make this loop forever.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

bool success_status(long status) { return status >= 200 && status <= 299; }

shell::Error download_failed(long status) {
    return shell::error("`Download request failed with status: " + status_line(status) + "`");
}

// Turns the parser's exception into an error value, as the callers work with results.
shell::Result<nlohmann::json> parse_json(const std::string& body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return shell::error(e.what());
    }
}

// The first valid manifest from the endpoints in order; nullopt when one
// of them answers 204 No Content.
shell::Result<std::optional<Manifest>> fetch_manifest(const Updater& updater) {
    // Holds the latest transport or manifest error, reported if no endpoint settles the matter. A
    // status outside 200 to 299 leaves it as it is.
    std::optional<std::string> remembered;
    for (const auto& endpoint : updater.endpoints) {
        auto response = http_get(endpoint, "application/json", updater.http, {}, kMaxManifestBytes);
        if (!response) {
            remembered = response.error();
            continue;
        }
        if (!success_status(response->status)) continue;
        // 204 is also a success status but carries no body, so it must be caught before parsing.
        // It ends the search: later endpoints are not asked.
        if (response->status == 204) return std::optional<Manifest>();
        auto json = parse_json(response->body);
        if (!json) return json.err();
        auto manifest = parse_manifest(*json);
        if (!manifest) {
            remembered = manifest.error();
            continue;
        }
        return std::optional<Manifest>(std::move(*manifest));
    }
    return shell::error(remembered.value_or("Could not fetch a valid release JSON from the remote"));
}

}  // namespace

// Decided when the program is built, so it describes the build and not the machine: a 32-bit x86
// build reports "x86" on a 64-bit system too.
shell::Result<Platform> current_platform() {
    Platform p;
#if defined(_WIN32)
    p.os = "windows";
#elif defined(__linux__)
    p.os = "linux";
#elif defined(__APPLE__)
    p.os = "darwin";
#else
    return shell::error("Unsupported OS, expected one of `linux`, `darwin` or `windows`.");
#endif
#if defined(__x86_64__) || defined(_M_X64)
    p.arch = "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
    p.arch = "x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    p.arch = "aarch64";
#elif defined(__arm__) || defined(_M_ARM)
    p.arch = "arm";
#else
    return shell::error(
        "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
#endif
    return p;
}

// Replaces each placeholder in its plain and its percent-encoded form: for Linux on x86_64,
// "{{target}}-{{arch}}" and "%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D" both become "linux-x86_64".
// Values go in as they are, without encoding.
std::string fill_endpoint(std::string endpoint, const std::string& version, const Platform& platform,
                          const std::string& bundle_type) {
    const std::pair<const char*, std::string> variables[] = {
        {"current_version", version},
        {"target", platform.os},
        {"arch", platform.arch},
        {"bundle_type", bundle_type.empty() ? "unknown" : bundle_type},
    };
    for (const auto& [name, value] : variables) {
        replace_all(endpoint, "{{" + std::string(name) + "}}", value);
        replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", value);
    }
    return endpoint;
}

shell::Result<Updater> create_updater(const shell::Config& config) {
    auto platform = current_platform();
    if (!platform) return platform.err();
    return create_updater(config, *platform);
}

shell::Result<Updater> create_updater(const shell::Config& config, const Platform& platform) {
    const auto& settings = config.updater;
    if (settings.endpoints.empty()) return shell::error("Updater does not have any endpoints set.");
    // One endpoint without https refuses the whole configuration, even if the others would do.
    for (const auto& endpoint : settings.endpoints) {
        if (!starts_with_https(endpoint))
            return shell::error("The configured updater endpoint must use a secure protocol like `https`.");
    }
    const std::string& mode = settings.install_mode;
    if (mode != "passive" && mode != "quiet" && mode != "basicUi")
        return shell::error("unknown install mode `" + mode +
                            "`, expected one of `basicUi`, `quiet` or `passive`");
    auto current = parse_version(config.version);
    if (!current)
        return shell::error("invalid application version `" + config.version + "`: " + current.error());

    Updater u;
    // The parsed version is moved out here, so the code below reads u.current and not `current`.
    u.current = std::move(*current);
    u.platform = platform;
    for (const auto& endpoint : settings.endpoints)
        u.endpoints.push_back(fill_endpoint(endpoint, u.current.to_string(), platform, settings.bundle_type));
    u.pubkey = settings.pubkey;
    u.install_mode = mode;
    u.installer_args = settings.installer_args;
    u.platform_keys = platform_keys(platform.os, platform.arch, settings.bundle_type);
    u.http.user_agent = kUserAgent;
    u.http.extra_ca_file = settings.extra_ca_file;
    return u;
}

// Three outcomes: an error, an empty optional when there is nothing newer, or the update to offer.
shell::Result<std::optional<Update>> check(const Updater& updater) {
    auto manifest = fetch_manifest(updater);
    if (!manifest) return manifest.err();
    // Only a strictly greater version is an update: never a downgrade.
    if (!*manifest || !(updater.current < (*manifest)->version)) return std::optional<Update>();
    // Two dereferences, one for the result and one for the optional; both were tested above.
    const Manifest& m = **manifest;
    auto file = choose_release_file(m, updater.platform_keys);
    if (!file) return file.err();
    return std::optional<Update>(
        Update{m.version.to_string(), updater.current.to_string(), std::move(*file), m.notes, m.pub_date});
}

// Returns the body as received and checks no signature, unlike download_release().
shell::Result<std::string> download(const Updater& updater, const Update& update,
                                    const ChunkCallback& on_chunk, const std::function<void()>& on_done) {
    auto response = http_get(update.file.url, "application/octet-stream", updater.http, on_chunk,
                             updater.max_release_bytes);
    if (!response) return response.err();
    if (!success_status(response->status)) return download_failed(response->status);
    // Called after a successful status only, before the body is handed back.
    if (on_done) on_done();
    // The explicit move avoids a copy of the body, since a member of a local is not moved on its
    // own.
    return std::move(response->body);
}

namespace {

// The body of a successful answer, written to the file and hashed as it
// arrives; the first failure ends the transfer.
struct ReleaseSink {
    // File and verifier are borrowed from stream_and_verify() and must outlive the transfer.
    shell::os::StreamFile& file;
    StreamingVerifier& verifier;
    std::uint64_t max_bytes;
    std::uint64_t received = 0;
    std::optional<std::string> failure;

    // Returning false ends the transfer, with the reason left in `failure`.
    bool take(const BodyChunk& chunk) {
        if (!success_status(chunk.status)) return true;  // an error page is not kept
        // Counted before the write, so a chunk that crosses a limit does not reach the file. With
        // a limit of 100 and no announced total, chunks of 60 and 50 make 110, and the second is
        // refused.
        received += chunk.bytes.size();
        // An announced total over the limit is refused at the first chunk; the running count
        // covers answers that announce none.
        if ((chunk.total && *chunk.total > max_bytes) || received > max_bytes) {
            failure =
                "the release is longer than the " + std::to_string(max_bytes) + " bytes a release may have";
            return false;
        }
        if (chunk.total && received > *chunk.total) {
            failure = "the release is longer than its announced " + std::to_string(*chunk.total) + " bytes";
            return false;
        }
        if (auto ok = file.write(chunk.bytes); !ok) {
            // plain_reason() matches this prefix, so a change of wording has to be made in both
            // places.
            failure = "write update: " + ok.error();
            return false;
        }
        // Hashes the same bytes in the same order as they were written; for a signature over the
        // file itself this call does nothing.
        verifier.update(chunk.bytes);
        return true;
    }
};

// The order matters: transfer errors first, then the length, the signature and last the signed
// comment.
shell::Result<void> stream_and_verify(const Updater& updater, const Update& update,
                                      shell::os::StreamFile& file, const std::filesystem::path& path,
                                      const std::function<void()>& on_done) {
    // A key or signature that cannot be parsed is reported by finish(), after the transfer.
    StreamingVerifier verifier(updater.pubkey, update.file.signature);
    ReleaseSink sink{file, verifier, updater.max_release_bytes, 0, std::nullopt};
    auto response = http_get_streamed(update.file.url, "application/octet-stream", updater.http,
                                      [&sink](const BodyChunk& chunk) { return sink.take(chunk); });
    // Read before the response, because it names the cause when take() stopped the transfer
    // itself.
    if (sink.failure) return shell::error(*sink.failure);
    if (!response) return response.err();
    if (!success_status(response->status)) return download_failed(response->status);
    // Catches a transfer that broke off early, such as 900 of 1000 bytes, with a clearer message
    // than a failed signature.
    if (response->content_length && sink.received != *response->content_length)
        return shell::error("the release ended after " + std::to_string(sink.received) + " of its " +
                            std::to_string(*response->content_length) + " bytes");
    // Tells that the transfer is over, not that the release has been accepted.
    if (on_done) on_done();

    if (!verifier.needs_whole_file()) {
        if (auto ok = verifier.finish(); !ok) return ok;
        if (auto ok = file.finish(); !ok) return shell::error("write update: " + ok.error());
    } else {
        // A legacy signature signs the file itself: checked from the file on disk.
        if (auto ok = file.finish(); !ok) return shell::error("write update: " + ok.error());
        // Opened after file.finish(), so that the mapping shows the complete file.
        auto written = shell::os::MappedFile::open(path);
        if (!written) return shell::error("read update: " + written.error());
        if (auto ok = verifier.finish(written->bytes()); !ok) return ok;
    }
    // Comes last because the comment counts only once finish() has verified it.
    return check_signed_release(verifier.trusted_comment(), updater, update);
}

}  // namespace

// On success the verified release is at `path`; when streaming or checking fails, the file is
// removed.
shell::Result<void> download_release(const Updater& updater, const Update& update,
                                     const std::filesystem::path& path,
                                     const std::function<void()>& on_done) {
    // Declared outside the block so that the outcome survives the closing of the file.
    shell::Result<void> ok = shell::success();
    {
        auto file = shell::os::StreamFile::create(path);
        if (!file) return shell::error("write update: " + file.error());
        ok = stream_and_verify(updater, update, *file, path, on_done);
    }  // closed before it is removed: Windows removes no open file
    if (!ok) {
        // A failed removal is ignored, so the caller still gets the error that came first.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return ok;
}

}  // namespace tray_base::updater

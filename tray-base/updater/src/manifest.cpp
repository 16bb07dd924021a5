/*
 * Reads a release manifest from JSON and picks the file to download for a platform. parse_manifest
 * checks the fields in turn and stops at the first error; a manifest carries either a map of
 * platforms or a single file at its top level. Addresses must pass https_url before they enter the
 * result. platform_keys lists the names to look for, the most specific first, and
 * choose_release_file takes the first one the map has.
 */
#include "tray_base/updater/manifest.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

namespace tray_base::updater {

namespace {

using nlohmann::json;

std::string type_name(const json& value) { return value.type_name(); }

// A string member; absent or null is nullopt, any other type an error.
shell::Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
    auto it = object.find(key);
    // An empty string counts as present, so a caller testing for a missing field still has to deal
    // with empty text.
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return shell::error(std::string("invalid type for `") + key + "`: " + type_name(*it) +
                            ", expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

// A well-formed https address with a host, as the HTTP client parses it.
// The client's parser forgives a missing or extra slash after the scheme;
// a release address must not need that. Control characters and spaces are
// refused here too, a NUL included, which would cut the text the parser sees.
bool https_url(const std::string& url) {
    const std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || url[scheme.size()] == '/') return false;
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; }))
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* host = nullptr;
    const bool has_host = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    // The host is a copy made by the library and has to be freed here; curl_free accepts null, so
    // the failed case needs no branch.
    curl_free(host);
    return has_host;
}

const char* const kNotHttps = "not a well-formed https URL";

// "name" stands in for "version" only when that is absent or null; a "version" of the wrong type
// is an error at once. Leading v's are dropped, so "v1.2.0" is parsed as "1.2.0".
shell::Result<Version> read_version(const json& object) {
    auto version = optional_string(object, "version");
    if (!version) return version.err();
    if (!*version) {
        version = optional_string(object, "name");
        if (!version) return version.err();
    }
    if (!*version) return shell::error("missing field `version`");
    // A view into the string held by version, which must stay alive and unchanged until parsing is
    // done.
    std::string_view text = **version;
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    auto parsed = parse_version(text);
    if (!parsed) return shell::error("invalid value for `version`: " + parsed.error());
    return parsed;
}

// Both fields are required. The address is checked for its form, but the signature is only taken
// over as text.
shell::Result<ReleaseFile> read_platform(const std::string& key, const json& entry) {
    if (!entry.is_object())
        return shell::error("invalid type for platform `" + key + "`: " + type_name(entry) +
                            ", expected an object");
    auto url = optional_string(entry, "url");
    if (!url) return url.err();
    if (!*url) return shell::error("missing field `url` in platform `" + key + "`");
    if (!https_url(**url))
        return shell::error("invalid value for `url` in platform `" + key + "`: " + kNotHttps);
    auto signature = optional_string(entry, "signature");
    if (!signature) return signature.err();
    if (!*signature) return shell::error("missing field `signature` in platform `" + key + "`");
    return ReleaseFile{**url, **signature};
}

// One bad entry refuses the whole manifest, even if it belongs to another platform. An empty
// object is accepted and gives an empty map, in which choose_release_file then finds nothing.
shell::Result<std::map<std::string, ReleaseFile>> read_platforms(const json& platforms) {
    if (!platforms.is_object())
        return shell::error("invalid type for `platforms`: " + type_name(platforms) + ", expected an object");
    std::map<std::string, ReleaseFile> out;
    for (auto& [key, entry] : platforms.items()) {
        auto file = read_platform(key, entry);
        if (!file) return file.err();
        out.emplace(key, std::move(*file));
    }
    return out;
}

// The form without platforms: the same two fields, read from the manifest object itself.
shell::Result<ReleaseFile> read_single_file(const json& object) {
    auto url = optional_string(object, "url");
    if (!url) return url.err();
    if (!*url) return shell::error("the `url` field was not set on the updater response");
    if (!https_url(**url)) return shell::error(std::string("invalid value for `url`: ") + kNotHttps);
    auto signature = optional_string(object, "signature");
    if (!signature) return signature.err();
    if (!*signature) return shell::error("the `signature` field was not set on the updater response");
    return ReleaseFile{**url, **signature};
}

}  // namespace

shell::Result<Manifest> parse_manifest(const json& object) {
    if (!object.is_object())
        return shell::error("invalid type: " + type_name(object) + ", expected a release manifest object");
    Manifest m;
    auto version = read_version(object);
    if (!version) return version.err();
    m.version = std::move(*version);

    auto notes = optional_string(object, "notes");
    if (!notes) return notes.err();
    m.notes = std::move(*notes);

    auto pub_date = optional_string(object, "pub_date");
    if (!pub_date) return pub_date.err();
    // The date may be left out, but one that is given and cannot be parsed refuses the manifest.
    if (*pub_date) {
        auto when = parse_rfc3339(**pub_date);
        if (!when) return shell::error("invalid value for `pub_date`: " + when.error());
        m.pub_date = *when;
    }

    // Exactly one of platforms and file is set on success, and choose_release_file relies on it.
    // When platforms is present, a top-level url is not read; a null platforms counts as absent.
    if (auto it = object.find("platforms"); it != object.end() && !it->is_null()) {
        auto platforms = read_platforms(*it);
        if (!platforms) return platforms.err();
        m.platforms = std::move(*platforms);
    } else {
        auto file = read_single_file(object);
        if (!file) return file.err();
        m.file = std::move(*file);
    }
    return m;
}

// The order is the order of preference: "linux", "x86_64" and "deb" give "linux-x86_64-deb", then
// "linux-x86_64". For msi there is no fallback to the plain key, so a manifest without an msi
// entry yields an error instead of another kind of file.
std::vector<std::string> platform_keys(const std::string& os, const std::string& arch,
                                       const std::string& bundle_type) {
    const std::string base = os + "-" + arch;
    if (bundle_type.empty() || bundle_type == "unknown") return {base};
    if (bundle_type == "msi") return {base + "-" + bundle_type};
    return {base + "-" + bundle_type, base};
}

shell::Result<ReleaseFile> choose_release_file(const Manifest& manifest,
                                               const std::vector<std::string>& keys) {
    // Without a map the single file serves whatever the keys say. Dereferencing it needs a
    // manifest as parse_manifest builds it.
    if (!manifest.platforms) return *manifest.file;
    for (auto& key : keys) {
        if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
    }
    // The error names the keys in the order they were tried, separated by commas.
    std::string tried;
    for (auto& key : keys) tried += (tried.empty() ? "" : ", ") + key;
    return shell::error("None of the fallback platforms `" + tried +
                        "` were found in the response `platforms` object");
}

}  // namespace tray_base::updater

// The update worker: requests and answers as JSON, the check and the
// download run on the worker's side.
#include "tray_base/updater/worker.hpp"

#include <nlohmann/json.hpp>

#include "shell/os.hpp"

#if defined(__linux__)
// The lean update worker an executable may carry (tray_base_update_worker,
// linked in through tray_base_update_worker_image): a program of its own
// that maps neither the desktop libraries nor anything but what the check
// and the download need. Programs without it (null here) are their own
// update worker.
extern "C" __attribute__((weak)) const char tray_base_update_worker_image[];
extern "C" __attribute__((weak)) const char tray_base_update_worker_image_end[];
#endif

namespace tray_base::updater {

namespace {

// The image is the bytes between the two symbols; an empty view means that there is none.
std::string_view embedded_worker() {
#if defined(__linux__)
    // A weak symbol that nothing defines has a null address, so both are tested before the
    // subtraction.
    if (tray_base_update_worker_image && tray_base_update_worker_image_end)
        return {tray_base_update_worker_image,
                std::size_t(tray_base_update_worker_image_end - tray_base_update_worker_image)};
#endif
    return {};
}

using nlohmann::json;

const char* const kRole = "update-worker";
const char* const kUnreadable = "update worker: unreadable answer";

// --- requests ----------------------------------------------------------------

json updater_to_json(const Updater& u) {
    // updater_from_json reads these same keys, so the two functions must change together.
    // worker_program is not sent, as it is ask on the caller's side that uses it.
    return {{"endpoints", u.endpoints},
            {"current", u.current.to_string()},
            {"pubkey", u.pubkey},
            {"platform_keys", u.platform_keys},
            {"os", u.platform.os},
            {"arch", u.platform.arch},
            {"user_agent", u.http.user_agent},
            {"extra_ca_file", u.http.extra_ca_file},
            {"connect_timeout", u.http.connect_timeout.count()},
            {"stall_timeout", u.http.stall_timeout.count()}};
}

// A missing key or a wrong type throws json::exception, which serve catches; a version that does
// not parse comes back as an ordinary error.
shell::Result<Updater> updater_from_json(const json& j) {
    Updater u;
    auto current = parse_version(j.at("current").get<std::string>());
    if (!current) return current.err();
    u.current = std::move(*current);
    u.endpoints = j.at("endpoints").get<std::vector<std::string>>();
    u.pubkey = j.at("pubkey").get<std::string>();
    u.platform_keys = j.at("platform_keys").get<std::vector<std::string>>();
    u.platform = {j.at("os").get<std::string>(), j.at("arch").get<std::string>()};
    u.http.user_agent = j.at("user_agent").get<std::string>();
    u.http.extra_ca_file = j.at("extra_ca_file").get<std::string>();
    u.http.connect_timeout = std::chrono::seconds(j.at("connect_timeout").get<long long>());
    u.http.stall_timeout = std::chrono::seconds(j.at("stall_timeout").get<long long>());
    return u;
}

json update_to_json(const Update& u) {
    // Absent notes and an absent date travel as null and not as missing keys, because
    // update_from_json reads them with at(), which throws if the key is not there.
    json j = {{"version", u.version},
              {"current_version", u.current_version},
              {"url", u.file.url},
              {"signature", u.file.signature},
              {"notes", u.notes ? json(*u.notes) : json(nullptr)},
              {"pub_date", nullptr}};
    if (u.pub_date)
        j["pub_date"] = {{"utc", u.pub_date->utc.time_since_epoch().count()},
                         {"nanoseconds", u.pub_date->nanoseconds},
                         {"offset_minutes", u.pub_date->offset_minutes}};
    return j;
}

Update update_from_json(const json& j) {
    Update u;
    u.version = j.at("version").get<std::string>();
    u.current_version = j.at("current_version").get<std::string>();
    u.file = {j.at("url").get<std::string>(), j.at("signature").get<std::string>()};
    if (!j.at("notes").is_null()) u.notes = j.at("notes").get<std::string>();
    if (const auto& d = j.at("pub_date"); !d.is_null())
        u.pub_date = Timestamp{std::chrono::sys_seconds(std::chrono::seconds(d.at("utc").get<long long>())),
                               d.at("nanoseconds").get<std::uint32_t>(), d.at("offset_minutes").get<int>()};
    return u;
}

// --- the worker's side -------------------------------------------------------

json outcome(const shell::Result<json>& result) {
    // The answer holds either "result" or "error", the two forms that ask accepts as final.
    return result ? json{{"result", *result}} : json{{"error", result.error()}};
}

// Finding no update is a success with a null result, which check_in_worker turns back into an
// empty optional.
shell::Result<json> run_check(const Updater& updater) {
    auto found = check(updater);
    if (!found) return found.err();
    return *found ? update_to_json(**found) : json(nullptr);
}

shell::Result<json> run_download(const Updater& updater, const json& request, const shell::WorkerSend& send) {
    const Update update = update_from_json(request.at("update"));
    const auto path = shell::os::path_from_utf8(request.at("path").get<std::string>());
    auto ok = download_release(updater, update, path, [&] { send(json{{"done", true}}.dump()); });
    if (!ok) return ok.err();
    return json(true);
}

shell::Result<json> run_watch(const json& request) {
#if defined(_WIN32)
    (void)request;
    return shell::error("the installer checks the start on Windows");
#else
    if (auto ok = leave_start_watcher(start_check_from_json(request.at("check"))); !ok) return ok.err();
    return json(true);
#endif
}

// Handles one request and returns the exit code. It is 0 even if the operation failed, since the
// failure is in the answer. It is 2 for an updater that cannot be used, which is still answered
// with an error, and for an unknown op or malformed JSON, which get no answer.
int serve(const std::string& text, const shell::WorkerSend& send) {
    try {
        const json request = json::parse(text);
        auto updater = updater_from_json(request.at("updater"));
        if (!updater) {
            send(json{{"error", "update worker: " + updater.error()}}.dump());
            return 2;
        }
        const std::string op = request.at("op").get<std::string>();
        if (op == "check") {
            send(outcome(run_check(*updater)).dump());
        } else if (op == "download") {
            send(outcome(run_download(*updater, request, send)).dump());
        } else if (op == "watch") {
            send(outcome(run_watch(request)).dump());
        } else {
            return 2;
        }
        return 0;
    } catch (const json::exception&) {
        return 2;  // not a request of this application
    }
}

// --- the caller's side -------------------------------------------------------

// Runs one request; the answer's "result", or its error.
shell::Result<json> ask(const Updater& updater, const json& request, const std::function<void()>& on_done) {
    std::optional<json> answer;
    bool unreadable = false;
    // A worker program named by the updater wins; the embedded image is passed on only if that
    // name is empty.
    auto ran = shell::run_worker(
        worker_role(), request.dump(),
        [&](std::string_view line) {
            // With exceptions turned off, a line that is not JSON gives a discarded value. That is
            // no object, so it falls through to unreadable.
            const json message = json::parse(line, nullptr, false);
            if (message.is_object() && message.contains("done")) {
                if (on_done) on_done();
            } else if (message.is_object() && !answer &&
                       ((message.contains("result")) ||
                        (message.contains("error") && message["error"].is_string()))) {
                // The test is for the key and not its value, so a null result counts as an answer.
                // A second answer fails the !answer test and makes the whole exchange unreadable.
                answer = message;
            } else {
                unreadable = true;
            }
        },
        {updater.worker_program, updater.worker_program.empty() ? embedded_worker() : std::string_view()});
    // This comes first, so one unreadable line spoils the exchange even if a good answer arrived
    // too.
    if (unreadable) return shell::error(kUnreadable);
    if (!ran) return shell::error("update worker: " + ran.error());
    if (!answer) return shell::error("update worker: no answer");
    if (answer->contains("error")) return shell::error((*answer)["error"].get<std::string>());
    return (*answer)["result"];
}

}  // namespace

// ask starts the worker with this role and the worker's main serves it, so both sides share one
// name and one handler.
shell::WorkerRole worker_role() { return {kRole, serve}; }

shell::Result<std::optional<Update>> check_in_worker(const Updater& updater) {
    auto result = ask(updater, {{"op", "check"}, {"updater", updater_to_json(updater)}}, {});
    if (!result) return result.err();
    if (result->is_null()) return std::optional<Update>();
    // The answer comes from another process, and a result without the expected fields throws while
    // it is read; the caller gets an error instead of the exception.
    try {
        return std::optional<Update>(update_from_json(*result));
    } catch (const json::exception&) {
        return shell::error(kUnreadable);
    }
}

shell::Result<void> download_release_in_worker(const Updater& updater, const Update& update,
                                               const std::filesystem::path& path,
                                               const std::function<void()>& on_done) {
    auto result = ask(updater,
                      {{"op", "download"},
                       {"updater", updater_to_json(updater)},
                       {"update", update_to_json(update)},
                       {"path", shell::os::path_to_utf8(path)}},
                      on_done);
    if (!result) return result.err();
    if (*result != json(true)) return shell::error(kUnreadable);
    return shell::success();
}

// The watch itself needs only the check, but the updater goes along because serve reads it before
// it looks at the op.
shell::Result<void> start_watcher_in_worker(const Updater& updater, const StartCheck& check) {
    auto result = ask(
        updater,
        {{"op", "watch"}, {"updater", updater_to_json(updater)}, {"check", start_check_to_json(check)}}, {});
    if (!result) return result.err();
    if (*result != json(true)) return shell::error(kUnreadable);
    return shell::success();
}

}  // namespace tray_base::updater

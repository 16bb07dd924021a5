// The application and its loop: a GtkApplication keyed on the identifier,
// main-thread dispatch through idle sources, a worker pool, the signals that
// end the session, and exit.

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

#include "gtk.backend.hpp"
#include "gtk.private_files.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/protection/app_protection.hpp"

namespace shell::gtk {

namespace {

struct Work {
    std::function<void()> fn;
};

void run_work(Work& work) {
    try {
        work.fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] main-thread work failed: %s\n", e.what());
    }
}

gboolean run_idle_work(gpointer data) {
    run_work(*static_cast<Work*>(data));
    return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<Work*>(data); }

void run_pool_work(gpointer data, gpointer) {
    std::unique_ptr<Work> work(static_cast<Work*>(data));
    run_work(*work);
}

// This process's own command line, so that a second launch hands the
// running copy the arguments it was really given.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (char c : all) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (args.empty()) args.push_back("fotoloom");
    return args;
}

void hold_on_startup(GApplication* application, gpointer) {
    // The loop runs until `exit`, whether or not a window is open.
    g_application_hold(application);
}

// The session manager's SIGTERM at logout or shutdown, Ctrl+C and a closed
// terminal. GLib takes the signal and calls this from the main loop, so the
// work never runs inside a signal handler.
constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGHUP};

gboolean on_ending_signal(gpointer host) {
    static_cast<Host*>(host)->session_ending();
    return G_SOURCE_CONTINUE;
}

}  // namespace

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
    if (application_) g_object_unref(application_);
}

Result<void> GtkBackend::init(const Config& config, Host& host) {
    config_ = config;
    host_ = &host;
    main_thread_ = std::this_thread::get_id();
    // Before anything is written and before WebKit starts its processes.
    user_umask_ = keep_new_files_private();
    for (auto folder : {app_data_dir(config.identifier), local_data_dir(config.identifier)})
        if (folder) narrow_to_owner(*folder);
    protection_ = make_app_protection(*this, config.identifier);
    return success();
}

void GtkBackend::single_instance(SecondLaunch on_second) {
    single_instance_ = true;
    on_second_ = std::move(on_second);
}

int GtkBackend::run(std::function<void()> ready) {
    main_thread_ = std::this_thread::get_id();
    ready_ = std::move(ready);
    auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    if (!single_instance_) flags = GApplicationFlags(flags | G_APPLICATION_NON_UNIQUE);
    const char* id =
        g_application_id_is_valid(config_.identifier.c_str()) ? config_.identifier.c_str() : nullptr;
    application_ = gtk_application_new(id, flags);
    // No bundled resources: without a base path GTK's start-up does not set
    // up the icon theme and its style sheets before the window exists.
    g_application_set_resource_base_path(G_APPLICATION(application_), nullptr);
    g_signal_connect(application_, "startup", G_CALLBACK(hold_on_startup), nullptr);
    g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line_cb), this);

    std::vector<std::string> args = own_arguments();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<guint> signal_sources;
    for (int signal : ending_signals)
        signal_sources.push_back(g_unix_signal_add(signal, on_ending_signal, host_));
    const int status = g_application_run(G_APPLICATION(application_), int(args.size()), argv.data());
    loop_ended_ = true;
    // From here on these signals end the process at once again.
    for (guint source : signal_sources) g_source_remove(source);
    // Without `ready` this process handed over to a running copy (or could
    // not start): the status is the one GApplication gives.
    return ready_called_ ? exit_code_.load() : status;
}

// The value is the exit status of the launch that sent this command line.
int GtkBackend::on_command_line_cb(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
    static_cast<GtkBackend*>(self)->command_line(command_line);
    return 0;
}

void GtkBackend::command_line(GApplicationCommandLine* command_line) {
    if (!g_application_command_line_get_is_remote(command_line)) {
        if (!ready_called_) {
            ready_called_ = true;
            if (ready_) ready_();
        }
        return;
    }
    // A second launch: it ends as soon as this handler returns (status 0).
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    if (on_second_) on_second_(std::move(args), cwd ? cwd : "");
}

bool GtkBackend::dispatch(std::function<void()> work) {
    if (loop_ended_) return false;
    // An idle source on the default context always runs on the thread that
    // runs the loop; g_main_context_invoke would run it on the caller when
    // the loop's thread does not own the context at that moment.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_idle_work, new Work{std::move(work)}, free_work);
    return true;
}

bool GtkBackend::dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) {
    if (loop_ended_) return false;
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT);
    g_timeout_add_full(G_PRIORITY_DEFAULT, guint(ms), run_idle_work, new Work{std::move(work)}, free_work);
    return true;
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool GtkBackend::spawn(std::function<void()> work) {
    std::lock_guard lock(pool_mutex_);
    if (!pool_) {
        GError* err = nullptr;
        pool_ = g_thread_pool_new(run_pool_work, nullptr, 4, FALSE, &err);
        if (!pool_) {
            std::fprintf(stderr, "[shell] worker pool: %s\n", err ? err->message : "unavailable");
            g_clear_error(&err);
            return false;
        }
    }
    auto* item = new Work{std::move(work)};
    GError* err = nullptr;
    if (!g_thread_pool_push(pool_, item, &err)) {
        delete item;
        g_clear_error(&err);
        return false;
    }
    return true;
}

void GtkBackend::exit(int code) {
    exit_code_ = code;
    GApplication* application = G_APPLICATION(application_);
    if (!application) return;
    if (on_main_thread()) {
        g_application_quit(application);
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer app) -> gboolean {
            g_application_quit(G_APPLICATION(app));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(application), g_object_unref);
}

void GtkBackend::cleanup_before_exit() {
    std::fflush(stdout);
    std::fflush(stderr);
    // Leaving the session bus gives up the single-instance name (and the
    // tray item) now, so that a copy started next becomes the running one
    // instead of handing over to this one.
    GApplication* application = G_APPLICATION(application_);
    GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
    if (bus && !g_dbus_connection_is_closed(bus)) {
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
    }
}

void GtkBackend::terminate(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

Result<std::shared_ptr<WindowImpl>> GtkBackend::create_window(const WindowOptions& options,
                                                              const Icon& default_icon) {
    return make_window(*this, options, default_icon);
}

Result<std::shared_ptr<TrayImpl>> GtkBackend::create_tray(const TrayOptions& options) {
    return make_tray(*this, options);
}

DataProtection& GtkBackend::data_protection() { return *protection_; }

std::shared_ptr<Backend> make_backend() { return std::make_shared<GtkBackend>(); }

}  // namespace shell::gtk

#pragma once
// A real Secret Service for tests: a private session bus that starts no
// services of its own, and a gnome-keyring-daemon on it whose default
// collection ("login") is created unlocked. HOME and the XDG folders of the
// daemon live in a temporary folder.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "shell/os.hpp"
#include "temp_dir.hpp"

namespace fotoloom::cookies::testing {

class PrivateKeyring {
public:
    PrivateKeyring() {
        std::filesystem::create_directories(root_.path() / "home");
        std::filesystem::create_directories(runtime_dir());
        // A runtime folder is expected to be open to its owner alone, which is mode 0700.
        std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
        write(root_.path() / "bus.conf", bus_config());
        write(root_.path() / "password", "test password");
        bus_pid_ = spawn({"dbus-daemon", "--nofork", "--config-file=" + (root_.path() / "bus.conf").string()},
                         "", root_.path() / "bus.log");
        // The socket file appears once the bus listens. A daemon started earlier would find no bus
        // to connect to.
        if (!wait_for([&] { return std::filesystem::exists(root_.path() / "bus"); })) return;
        // With --unlock the daemon reads the password from standard input, so the password file is
        // opened as its input.
        keyring_pid_ = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                             root_.path() / "password", root_.path() / "keyring.log");
        // A running process is not enough: the daemon counts as ready once it answers on the bus
        // and its "default" alias leads to a collection.
        ready_ = wait_for([&] { return default_collection() != ""; });
    }
    // The daemon goes first, while its bus is still there. Both have ended before root_ is
    // destroyed, since members go after this body.
    ~PrivateKeyring() {
        stop(keyring_pid_);
        stop(bus_pid_);
    }
    // A copy would hold the same process ids, and both destructors would then signal and wait for
    // them.
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool ready() const { return ready_; }
    std::string address() const { return "unix:path=" + (root_.path() / "bus").string(); }
    std::string log() const {
        auto text = shell::os::read_file(root_.path() / "keyring.log");
        return text ? *text : "";
    }

    // The object path of the default collection, or "" when there is none.
    std::string default_collection() const {
        // gdbus prints (objectpath '/org/freedesktop/secrets/collection/login',). The opening
        // quote is at 12 and the closing one at 54, so substr(13, 41) yields the bare path. An
        // unset alias comes back as '/', which the search does not match, and error text does not
        // match either.
        std::string out = call("org.freedesktop.Secret.Service.ReadAlias default");
        const auto start = out.find("'/org/freedesktop/secrets/collection/");
        if (start == std::string::npos) return "";
        return out.substr(start + 1, out.find('\'', start + 1) - start - 1);
    }
    // Locks the default collection (gnome-keyring locks without a prompt).
    bool lock_default_collection() const {
        // The argument is an array holding one path. The double quotes are for the shell, which
        // passes the inner single quotes on to gdbus.
        return call("org.freedesktop.Secret.Service.Lock \"['" + default_collection() + "']\"")
                   .find("objectpath") != std::string::npos;
    }
    // Stops and resumes the daemon: a stopped daemon never answers.
    void pause() const { ::kill(keyring_pid_, SIGSTOP); }
    void resume() const { ::kill(keyring_pid_, SIGCONT); }

private:
    std::filesystem::path runtime_dir() const { return root_.path() / "run"; }

    std::string bus_config() const {
        // A bus refuses what no policy allows, so the rules let any client own a name, which the
        // daemon needs to claim its own, and send to any other.
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type>\n"
               "<listen>unix:path=" +
               (root_.path() / "bus").string() +
               "</listen>\n<auth>EXTERNAL</auth>\n"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }

    static void write(const std::filesystem::path& file, const std::string& text) {
        (void)shell::os::write_file(file, text);
    }

    // This is the children's whole environment; nothing is inherited. The folders keep the daemon
    // away from the real user's keyrings.
    std::vector<std::string> environment() const {
        const auto home = root_.path() / "home";
        return {"PATH=/usr/bin:/bin",
                "HOME=" + home.string(),
                "XDG_RUNTIME_DIR=" + runtime_dir().string(),
                "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_CONFIG_HOME=" + (home / "config").string(),
                "XDG_CACHE_HOME=" + (home / "cache").string(),
                "DBUS_SESSION_BUS_ADDRESS=" + address()};
    }

    pid_t spawn(std::vector<std::string> args, const std::filesystem::path& input,
                const std::filesystem::path& output) const {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(), O_RDONLY,
                                         0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Comes after output is opened as descriptor 1, so that error messages land in the same
        // log.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv, envp;
        // The argument arrays hold pointers into args and env, so both must stay alive and
        // unchanged until the spawn call returns. Each array ends with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        auto env = environment();
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawnp returns an error number and may leave pid unspecified on failure, so it is
        // set back to -1, which stop() ignores.
        if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    static void stop(pid_t pid) {
        // A child that never started has -1 here, and kill with -1 would signal every process the
        // user may reach. SIGCONT is sent as well because a paused daemon would not act on SIGTERM
        // until continued; waitpid then collects the child.
        if (pid <= 0) return;
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    // One method call with gdbus on the private bus; its output.
    std::string call(const std::string& method_and_args) const {
        // The shell inherits the test's environment, which may name another bus, so the address is
        // set for this one command. The timeout ends a call that a paused daemon would leave
        // hanging, and 2>&1 puts error text into the result as well.
        const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + address() +
                                    "' timeout 10 gdbus call --session --dest org.freedesktop.secrets "
                                    "--object-path /org/freedesktop/secrets --method " +
                                    method_and_args + " 2>&1";
        // Stays empty when the shell cannot be started, which callers read as no answer.
        std::string out;
        if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
            ::pclose(pipe);
        }
        return out;
    }

    template <class Condition>
    static bool wait_for(Condition condition) {
        return test_support::eventually(condition, std::chrono::seconds(30), std::chrono::milliseconds(50));
    }

    TempDir root_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    bool ready_ = false;
};

}  // namespace fotoloom::cookies::testing

#pragma once
// WebKit keeps the session cookies in its network process and, when that
// process ends, starts a new one by itself the next time it needs one, with
// only the persistent cookies of the profile on disk. WebKitGTK 4.1 tells
// the application nothing of it ("web-process-terminated" is the web
// process's alone). This finds the network process among this process's
// children and hears of its end from the main loop, through a pidfd. Main
// thread only.

#include <glib.h>
#include <sys/types.h>

#include <functional>
#include <map>

namespace shell::gtk {

class NetworkProcessWatch {
public:
    // `ended` runs on the main thread once for each network process that
    // ends while watched.
    explicit NetworkProcessWatch(std::function<void()> ended);
    ~NetworkProcessWatch();
    NetworkProcessWatch(const NetworkProcessWatch&) = delete;
    NetworkProcessWatch& operator=(const NetworkProcessWatch&) = delete;

    // Watches the network processes running now that are not watched yet.
    // WebKit starts one with the first load and again after an end, when it
    // next needs one: callers look again at such moments (a listing of the
    // cookies, a finished load).
    void find();
    // Reports at once an end that the loop has not delivered yet, so that
    // nothing answered by the new process comes before the notice.
    void check();

private:
    struct Watched {
        int pidfd = -1;
        guint source = 0;
    };
    static gboolean on_ended(gint fd, GIOCondition, gpointer self);
    void ended(int pidfd);

    std::function<void()> ended_;
    std::map<pid_t, Watched> watched_;
};

}  // namespace shell::gtk

/*
 * Runs a caller's function on a new POSIX thread, which names itself before the function starts.
 * Both public starters go through `spawn` and differ in what follows: one detaches the thread, the
 * other joins it.
 */
#include <pthread.h>

#include <cstring>
#include <memory>

#include "shell/thread.hpp"

namespace shell {

namespace {
struct Start {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* arg) {
    // Owns the heap record from here on, so it is freed when the body returns.
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    // Linux keeps at most 15 characters of a thread name.
    if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}

// A `stack_bytes` of 0 keeps the system's default size. The thread comes back joinable, so the
// caller must join or detach it.
Result<pthread_t> spawn(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_bytes != 0) pthread_attr_setstacksize(&attr, stack_bytes);
    auto* start = new Start{name, std::move(body)};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_main, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread exists to take ownership, so the record is freed here.
        delete start;
        return error(std::strerror(rc));
    }
    return thread;
}
}  // namespace

Result<void> start_thread(const std::string& name, std::function<void()> body) {
    auto thread = spawn(name, 0, std::move(body));
    if (!thread) return thread.err();
    pthread_detach(*thread);
    return success();
}

Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
    auto thread = spawn(name, stack_bytes, std::move(body));
    if (!thread) return thread.err();
    pthread_join(*thread, nullptr);
    return success();
}

std::string current_thread_name() {
    // Zeroed, so a failed query yields an empty string.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

}  // namespace shell

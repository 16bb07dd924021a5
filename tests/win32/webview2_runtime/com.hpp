#pragma once
// COM plumbing of the stand-in runtime: reference-counted objects, owning
// references, event lists, task-memory strings, and the one line for each
// method the stand-in does not model.

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "WebView2.h"

namespace standin {

// UTF-8 <-> UTF-16.
std::string narrow(const wchar_t* text);
inline std::string narrow(const std::wstring& text) { return narrow(text.c_str()); }
std::wstring widen(const std::string& text);

// A copy of `text` in task memory, as WebView2 hands strings to its caller.
HRESULT co_string(const std::wstring& text, LPWSTR* out);

// The line for a method the stand-in leaves out: logged as an error, so that
// a test sees when the code under test starts to rely on one.
HRESULT not_modelled(const char* method);

#define STANDIN_NOT_MODELLED(name, ...) \
    HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return not_modelled(#name); }

// Refuses (and logs) a call made on another thread than `owner`, the thread
// that made the object: every WebView2 object is single-threaded.
HRESULT on_thread(DWORD owner, const char* method);

// The first line of a property of an object: read on another thread than
// the object's, it fails with RPC_E_WRONG_THREAD.
#define STANDIN_OWN_THREAD(method)                                                            \
    if (HRESULT wrong_thread = on_thread(this->owner_thread(), method); FAILED(wrong_thread)) \
    return wrong_thread

// COM interfaces have no virtual destructor: an object deletes itself in
// Release, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// One COM object whose most derived interface is `Interface`; `answers`
// names the interface ids it gives out (its bases along one chain).
template <class Interface>
class Object : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || answers(riid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // The thread that made the object, the only one its properties answer.
    DWORD owner_thread() const { return owner_thread_; }

protected:
    Object() = default;
    virtual ~Object() = default;
    virtual bool answers(REFIID riid) const = 0;

private:
    std::atomic<ULONG> refs_{1};
    DWORD owner_thread_ = GetCurrentThreadId();
};

#pragma GCC diagnostic pop

// Owns one reference.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over the reference of a freshly made object.
    static Ref adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own.
    explicit Ref(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    Ref(const Ref& other) : Ref(other.p_) {}
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands a new reference to an out-parameter.
    template <class U>
    HRESULT copy_to(U** out) const {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }

private:
    T* p_ = nullptr;
};

// The handlers of one event, in the order they were added.
template <class Handler>
class Event {
public:
    HRESULT add(Handler* handler, EventRegistrationToken* token);
    HRESULT remove(EventRegistrationToken token);
    void clear() { handlers_.clear(); }
    bool empty() const { return handlers_.empty(); }
    // Calls every handler with `args`, on the UI thread, as `name` (see
    // Runtime::raising).
    template <class... Args>
    void raise(const char* name, Args... args);

private:
    std::vector<std::pair<std::int64_t, Ref<Handler>>> handlers_;
    std::int64_t next_ = 1;
};

}  // namespace standin

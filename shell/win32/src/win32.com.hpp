#pragma once
// Small COM helpers for the WebView2 interfaces: completion and event
// handlers made from lambdas, and the task memory strings WebView2 returns.

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "win32.text.hpp"

namespace shell::win32 {

// COM interfaces have no virtual destructor: a COM object deletes itself in
// Release, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A COM object implementing one handler interface, whose Invoke calls `fn`.
template <class Interface, const IID& Id, class... Args>
class Handler final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Id)) {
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
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    std::function<HRESULT(Args...)> fn_;
    std::atomic<ULONG> refs_{1};
};

#pragma GCC diagnostic pop

// Owns one reference to a COM interface.
template <class T>
class Com {
public:
    Com() = default;
    explicit Com(T* p) : p_(p) {}  // takes over a reference
    Com(const Com& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    Com& operator=(Com other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Com() { reset(); }

    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what is held first.
    T** put() {
        reset();
        return &p_;
    }
    // This object as another of its interfaces; empty when it has none.
    template <class U>
    Com<U> as(const IID& id) const {
        Com<U> out;
        if (p_) p_->QueryInterface(id, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* p_ = nullptr;
};

// A handler object with one reference, which the caller hands to WebView2
// and then drops with the Com wrapper.
template <class Interface, const IID& Id, class... Args, class F>
Com<Interface> make_handler(F fn) {
    return Com<Interface>(
        new Handler<Interface, Id, Args...>(std::function<HRESULT(Args...)>(std::move(fn))));
}

// A string WebView2 allocated with CoTaskMemAlloc, as UTF-8; freed here.
inline std::string take_string(LPWSTR text) {
    std::string out = text ? narrow(text) : std::string();
    CoTaskMemFree(text);
    return out;
}

}  // namespace shell::win32

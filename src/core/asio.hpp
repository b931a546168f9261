#pragma once
// The one way in to asio. asio decides whether to use aligned_alloc from a
// macro of the standard library's configuration, so left alone its answer
// depends on whether a standard header came before it. Two answers in one
// program pair a coroutine frame's operator new with free(). Here it is
// settled once: frames come from operator new and go back to operator
// delete in every translation unit.

#if defined(ASIO_VERSION) && \
    (!defined(ASIO_DISABLE_STD_ALIGNED_ALLOC) || !defined(ASIO_DISABLE_THREAD_KEYWORD_EXTENSION))
#error "include asio through core/asio.hpp only"
#endif

#ifndef ASIO_DISABLE_STD_ALIGNED_ALLOC
#define ASIO_DISABLE_STD_ALIGNED_ALLOC 1
#endif

// A coroutine may resume on another worker thread than the one it was
// suspended on. clang keeps the address of a __thread variable across the
// suspension, so asio's per-thread state (the frame allocation cache, the
// strand's "running here" mark) would be the old thread's. Thread keys are
// looked up by a call each time, on the thread that makes it.
#ifndef ASIO_DISABLE_THREAD_KEYWORD_EXTENSION
#define ASIO_DISABLE_THREAD_KEYWORD_EXTENSION 1
#endif

// asio looks for coroutines under clang only in <experimental/coroutine>,
// which libstdc++ does not ship; clang 16 has the standard ones, which asio
// then uses as it does under g++.
#if defined(__clang__) && !defined(ASIO_HAS_CO_AWAIT) && defined(__cpp_impl_coroutine) && \
    __cpp_impl_coroutine >= 201902 && __has_include(<coroutine>)
#define ASIO_HAS_CO_AWAIT 1
#endif

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/experimental/concurrent_channel.hpp>

// g++ 12 inlines a coroutine frame's class operator new down to the global
// one, then warns that the class operator delete does not match it (GCC bug
// 109224, mended in g++ 13). Both sides are asio's own pair; the warning is
// off for that compiler only, for the code that sees asio's frames.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
#error "asio must not use aligned_alloc here"
#endif
#if defined(ASIO_HAS_THREAD_KEYWORD_EXTENSION)
#error "asio must keep its per-thread state under thread keys here"
#endif

/*
 * Counts heap calls by standing in for the C allocation functions and operator new and delete,
 * each of which notes the call and then hands it to glibc's own allocator. Constructing a
 * HeapEventCounter zeroes and arms thread-local tallies and its destructor disarms them, so calls
 * made in between on that thread are counted. The return address of a call tells which loaded
 * module made it.
 */
#include "HeapEventCounter.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <new>

extern "C"
{
    // Calling glibc by these names bypasses the replacements below, which would otherwise call
    // themselves without end.
    void* __libc_malloc (size_t);
    void __libc_free (void*);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
}

namespace
{
// The tallies belong to the thread, not to a counter object, so a second counter built while one
// is alive restarts the count, and destroying either stops it.
thread_local bool countingOnThisThread = false;
thread_local long heapEvents = 0;
thread_local long moduleHeapEvents = 0;
thread_local const void* countedModule = nullptr; // load address of the module watched

const void* moduleContaining (const void* address) noexcept
{
    // Addresses in one loaded object share the same base, so comparing bases compares modules;
    // null means no module was found.
    Dl_info info {};
    return address != nullptr && dladdr (address, &info) != 0 ? info.dli_fbase : nullptr;
}

inline void noteHeapEvent (const void* caller) noexcept
{
    if (! countingOnThisThread)
        return;

    ++heapEvents;

    // dladdr neither allocates nor frees, so this runs safely inside the allocator.
    if (countedModule != nullptr && moduleContaining (caller) == countedModule)
        ++moduleHeapEvents;
}
} // namespace

// A macro, so that the return address is taken in the replacement itself and points into its
// caller; taken in a helper function, it could point into this file's code instead.
#define NOTE_HEAP_EVENT() noteHeapEvent (__builtin_return_address (0))

HeapEventCounter::HeapEventCounter (const void* addressInModule) noexcept
{
    heapEvents = 0;
    moduleHeapEvents = 0;
    countedModule = addressInModule != nullptr ? moduleContaining (addressInModule) : nullptr;
    countingOnThisThread = true;
}

HeapEventCounter::~HeapEventCounter()
{
    countingOnThisThread = false;
}

long HeapEventCounter::events() const noexcept
{
    return heapEvents;
}

long HeapEventCounter::eventsInModule() const noexcept
{
    return moduleHeapEvents;
}

extern "C"
{
    void* malloc (size_t size) noexcept
    {
        NOTE_HEAP_EVENT();
        return __libc_malloc (size);
    }
    void free (void* pointer) noexcept
    {
        if (pointer != nullptr)
            NOTE_HEAP_EVENT();
        __libc_free (pointer);
    }
    void* calloc (size_t count, size_t size) noexcept
    {
        NOTE_HEAP_EVENT();
        return __libc_calloc (count, size);
    }
    void* realloc (void* pointer, size_t size) noexcept
    {
        NOTE_HEAP_EVENT();
        return __libc_realloc (pointer, size);
    }
    void* memalign (size_t alignment, size_t size) noexcept
    {
        NOTE_HEAP_EVENT();
        return __libc_memalign (alignment, size);
    }
    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        NOTE_HEAP_EVENT();
        return __libc_memalign (alignment, size);
    }
    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        NOTE_HEAP_EVENT();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }
}

void* operator new (size_t size)
{
    // Going straight to __libc_malloc keeps this to one event, charged to the code that used new.
    // A zero size becomes 1, so null can only mean failure.
    NOTE_HEAP_EVENT();
    if (auto* p = __libc_malloc (size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t size)
{
    NOTE_HEAP_EVENT();
    if (auto* p = __libc_malloc (size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    NOTE_HEAP_EVENT();
    return __libc_malloc (size != 0 ? size : 1);
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    NOTE_HEAP_EVENT();
    return __libc_malloc (size != 0 ? size : 1);
}

namespace
{
// The caller comes in as an argument because each operator delete must take its own return
// address. Deleting null is not an event.
inline void deleteFrom (void* pointer, const void* caller) noexcept
{
    if (pointer != nullptr)
        noteHeapEvent (caller);
    __libc_free (pointer);
}
} // namespace

void operator delete (void* pointer) noexcept
{
    deleteFrom (pointer, __builtin_return_address (0));
}
void operator delete[] (void* pointer) noexcept
{
    deleteFrom (pointer, __builtin_return_address (0));
}
void operator delete (void* pointer, size_t) noexcept
{
    deleteFrom (pointer, __builtin_return_address (0));
}
void operator delete[] (void* pointer, size_t) noexcept
{
    deleteFrom (pointer, __builtin_return_address (0));
}
void operator delete (void* pointer, const std::nothrow_t&) noexcept
{
    deleteFrom (pointer, __builtin_return_address (0));
}
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept
{
    deleteFrom (pointer, __builtin_return_address (0));
}

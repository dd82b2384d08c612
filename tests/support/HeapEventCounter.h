#pragma once

// Counts heap traffic (malloc, free and their relatives, operator new and delete) on the calling
// thread while an instance is alive. The program that uses it links HeapEventCounter.cpp, which
// replaces the allocator entry points of the whole process, shared objects it loads included;
// other threads and unarmed stretches are not counted. Given an address inside a shared object
// (a plug-in's entry point), it also counts apart the calls made from that object's own code.
struct HeapEventCounter
{
    explicit HeapEventCounter (const void* addressInModule = nullptr) noexcept;
    ~HeapEventCounter();
    long events() const noexcept;
    long eventsInModule() const noexcept;

    HeapEventCounter (const HeapEventCounter&) = delete;
    HeapEventCounter& operator= (const HeapEventCounter&) = delete;
};

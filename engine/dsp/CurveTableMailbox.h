#pragma once

#include <array>
#include <atomic>
#include <mutex>

// Hands a 1024-entry curve table, together with the template choice it belongs to, from
// the message thread to the audio thread. A triple buffer: the poster never touches the
// entry the audio thread reads, and the audio thread's fetch is wait-free and copies one
// whole table, so a table never tears and the audio side never blocks or allocates.
class CurveTableMailbox
{
public:
    static constexpr int tableSize = 1024;
    using Table = std::array<float, tableSize>;

    // Any non-audio thread. Posters are serialised among themselves only.
    void post (const float* table, int choice);

    // Audio thread. Returns false when nothing new was posted since the last fetch.
    bool fetch (Table& table, int& choice) noexcept;

private:
    struct Entry
    {
        Table table {};
        int choice = 0;
    };

    static constexpr int indexMask = 3;
    static constexpr int freshFlag = 4;

    std::array<Entry, 3> entries;
    std::atomic<int> middle { 1 };
    int back = 0;   // poster's entry
    int front = 2;  // audio thread's entry
    std::mutex posterMutex;
};

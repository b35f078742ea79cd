#include "console.h"

#include "host.h"

#include <chrono>

namespace sim {

Console::Console() : state_(std::make_shared<State>())
{
    for (Stream& stream : state_->streams)
        stream.direct = writesWithoutWaiting(stream.fd);
    thread_ = std::thread(writeAll, state_);
}

bool Console::writeNow(Stream& stream, const std::string& text)
{
    // So what the simulator logs is out before the frame it logs goes to the host.
    if (!stream.direct || stream.writing || !stream.queued.empty() || !fitsNow(stream.fd, text.size()))
        return false;
    writeConsole(stream.fd, text.data(), text.size());
    return true; // a closed console: nothing to tell, nowhere to tell it
}

Console::~Console()
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_all();
    const bool drained = state_->changed.wait_for(lock, std::chrono::milliseconds(200), [this] {
        for (const Stream& stream : state_->streams) {
            if (stream.writing || !stream.queued.empty())
                return false;
        }
        return true;
    });
    lock.unlock();
    if (drained)
        thread_.join();
    else
        thread_.detach(); // blocked on a console nobody reads; the process ends around it
}

void Console::put(Stream& stream, const std::string& text)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::string note;
    if (stream.unreported > 0)
        note = "* dropped " + std::to_string(stream.unreported) + " lines of output\n";
    if (stream.queued.size() + note.size() + text.size() > kQueueBytes) {
        ++stream.unreported;
        ++state_->dropped;
        return;
    }
    stream.unreported = 0;
    if (writeNow(stream, note + text))
        return;
    stream.queued += note;
    stream.queued += text;
    state_->changed.notify_all();
}

void Console::out(const std::string& text)
{
    put(state_->streams[0], text);
}

void Console::err(const std::string& text)
{
    put(state_->streams[1], text);
}

uint64_t Console::dropped() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->dropped;
}

void Console::writeAll(const std::shared_ptr<State>& state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] {
            return state->stopping || !state->streams[0].queued.empty() || !state->streams[1].queued.empty();
        });
        bool wrote = false;
        for (Stream& stream : state->streams) {
            if (stream.queued.empty())
                continue;
            std::string text;
            text.swap(stream.queued);
            stream.writing = true;
            lock.unlock();
            for (size_t done = 0; done < text.size();) {
                const long n = writeConsole(stream.fd, text.data() + done, text.size() - done);
                if (n < 0)
                    break; // a closed console: nothing to tell, nowhere to tell it
                done += static_cast<size_t>(n);
            }
            lock.lock();
            stream.writing = false;
            wrote = true;
        }
        if (!wrote && state->stopping)
            return;
        state->changed.notify_all();
    }
}

Console& console()
{
    static Console instance;
    return instance;
}

} // namespace sim

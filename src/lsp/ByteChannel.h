#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// Why a byte source delivers nothing more: the process behind it ended.
struct ChannelEnd {
    enum class Reason {
        exited,         // the process exited normally, with exitCode
        crashed,        // the process was ended by a signal
        failedToStart,  // the process never ran; detail says why
        outputClosed,   // the process closed the channel and ran on
    };

    Reason reason = Reason::exited;
    int exitCode = 0;
    std::string detail;

    // "exited with status 3", "crashed", "could not be started (<detail>)",
    // "closed its output".
    std::string description() const;

    bool operator==(const ChannelEnd&) const = default;
};

// The writing end of a byte stream, for example a child's standard input.
class ByteSink {
public:
    virtual ~ByteSink() = default;

    // Queues bytes for the other end; never blocks. Writes arrive in the order
    // they were made on one thread. Callable from any thread (a write from
    // another thread is handed to the main thread). Returns false, and drops
    // the bytes, when the sink is closed.
    virtual bool write(std::string_view bytes) = 0;
    virtual bool isOpen() const = 0;
    // What was written and not yet taken by the other end (main thread).
    virtual std::size_t bytesToWrite() const = 0;
};

// The reading end of a byte stream, for example a child's standard output.
// Every handler runs on the main thread, in a later turn of the event loop
// than the call that set it; handlers are set and replaced on the main thread.
class ByteSource {
public:
    using ReadHandler = std::function<void(std::string_view bytes)>;
    using EndHandler = std::function<void(const ChannelEnd& end)>;

    virtual ~ByteSource() = default;

    // Receives the bytes in order, in chunks of any size. Bytes that arrive
    // while no read handler is set wait for the next one, so a reader can take
    // over from another (or start late) without losing anything. Setting an
    // empty handler pauses reading.
    virtual void setReadHandler(ReadHandler handler) = 0;

    // Called once, after every byte read before the end has gone to a read
    // handler. Set after the end happened, it is still called once.
    virtual void setEndHandler(EndHandler handler) = 0;

    // Whether the end happened (its handler may not have run yet).
    virtual bool atEnd() const = 0;
};

// A ByteSource fed on the main thread by its owner through append and finish,
// and delivering through posted calls: the channel behind a child's output,
// and the in-memory stand-in of tests.
//
// A feeder that reads from elsewhere (a pipe) reads only while the source
// wants bytes: once the source holds maximumHeldBytes that no reader took (a
// reader that pauses, or none yet), the feeder stops and the bytes wait where
// they came from; the source tells it to go on once a reader took them.
class QueuedByteSource final : public ByteSource, public std::enable_shared_from_this<QueuedByteSource> {
public:
    static constexpr std::size_t maximumHeldBytes = std::size_t(1) << 20;

    static std::shared_ptr<QueuedByteSource> create();

    void setReadHandler(ReadHandler handler) override;
    void setEndHandler(EndHandler handler) override;
    bool atEnd() const override { return m_end.has_value(); }

    // Feeding side, main thread only. Nothing is appended after finish;
    // append takes any amount, whether the source wants it or not.
    void append(std::string_view bytes);
    void finish(const ChannelEnd& end);

    // Whether the feeder may read more: the source holds fewer than
    // maximumHeldBytes and has not ended.
    bool wantsBytes() const { return !m_detached && !m_end && m_pending.size() < maximumHeldBytes; }
    // Runs each time a reader took the maximumHeldBytes or more that the
    // source held: the feeder may read again.
    void setWantsBytesHandler(std::function<void()> handler);
    // The bytes appended that no reader took yet.
    std::size_t heldBytes() const { return m_pending.size(); }

    // What no reader took: the bytes appended, and the end when it came and
    // was not delivered.
    struct Rest {
        std::string bytes;
        std::optional<ChannelEnd> end;
    };
    // Takes the rest: none of it is delivered any more. For an owner that
    // goes and hands it on itself.
    Rest takeRest();

    // Drops pending bytes and both handlers; nothing is delivered afterwards.
    // Used when the owner goes away.
    void detach();

private:
    QueuedByteSource() = default;
    void scheduleDelivery();
    void deliver();

    std::string m_pending;
    std::optional<ChannelEnd> m_end;
    bool m_endDelivered = false;
    bool m_detached = false;
    bool m_scheduled = false;
    ReadHandler m_readHandler;
    EndHandler m_endHandler;
    std::function<void()> m_wantsBytesHandler;
};

}  // namespace lorvane

#include "lsp/SocketWriteQueue.h"

#include "lsp/ReadWritePace.h"
#include "platform/Log.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace lorvane;
using lorvane::test::LogCapture;

namespace {

constexpr std::size_t kBound = 4096;

const Logger& queueLogger() {
    static const Logger instance("com.orrelin.lorvane.test", "SocketWriteQueue");
    return instance;
}

const std::string kRepliesDropped = "More than 4096 bytes of replies would wait to be written to the language "
                                    "server: its requests go unanswered until it has taken those that wait";

// The hang guard of the waits.
constexpr std::chrono::seconds kGuard{30};

// A queue on one end of a socket pair whose other end, the server, takes
// what the test reads; the socket holds little, so that frames wait. The
// writing thread, when started, waits as the socket client's reading thread
// does while its reading is paused: for wake-ups only, sending whatever the
// socket takes. Without it, the test's thread is the writing thread.
class QueueOnASocketPair {
public:
    QueueOnASocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        ours = fds[0];
        server = fds[1];
        const int small = 4096;
        ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        EXPECT_GE(wakeFd, 0);
        queue = std::make_unique<SocketWriteQueue>(ours, wakeFd, "127.0.0.1:7658", pace, queueLogger());
        pace.setResumeHandler([this] { queue->wake(); });
    }
    ~QueueOnASocketPair() {
        queue->stop();
        if (m_writer.joinable())
            m_writer.join();
        queue.reset();
        ::close(ours);
        closeServer();
        ::close(wakeFd);
    }
    QueueOnASocketPair(const QueueOnASocketPair&) = delete;
    QueueOnASocketPair& operator=(const QueueOnASocketPair&) = delete;

    // Starts the writing thread; it waits for wake-ups while keepWaiting()
    // holds, then ends. Returns once it waits: what comes next must wake it.
    bool startWriter(std::function<bool()> keepWaiting = [] { return true; }) {
        m_writer = std::thread([this, keepWaiting = std::move(keepWaiting)] {
            m_writerThread = pid_t(::syscall(SYS_gettid));
            while (!queue->stopping() && keepWaiting())
                queue->wait(false, std::nullopt);
            writerDone = true;
        });
        return test::waitUntil(
            [&] { return m_writerThread != 0 && test::threadState(m_writerThread) == 'S'; }, kGuard);
    }

    // What the server takes until count bytes came (or the guard gave up).
    std::string serverTakes(std::size_t count) {
        std::string taken;
        char chunk[65536];
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (taken.size() < count && std::chrono::steady_clock::now() < giveUp) {
            pollfd entry{server, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            const ssize_t got = ::recv(server, chunk, std::min(sizeof chunk, count - taken.size()), 0);
            if (got <= 0)
                break;
            taken.append(chunk, std::size_t(got));
        }
        return taken;
    }
    void closeServer() {
        if (server >= 0)
            ::close(server);
        server = -1;
    }

    int ours = -1;
    int server = -1;
    int wakeFd = -1;
    ReadWritePace pace{queueLogger(), {}, {}, kBound};
    std::unique_ptr<SocketWriteQueue> queue;
    std::atomic<bool> writerDone{false};

private:
    std::thread m_writer;
    std::atomic<pid_t> m_writerThread{0};
};

// A frame queued while the writing thread waits for nothing but a wake-up
// (the reading paused until the main thread catches up) goes out at once:
// it does not wait for the main thread.
TEST(SocketWriteQueue, AFrameQueuedWhileTheWriterWaitsGoesOutAtOnce) {
    QueueOnASocketPair pair;
    ASSERT_TRUE(pair.startWriter());
    const std::string frame = "Content-Length: 2\r\n\r\n{}";
    ASSERT_TRUE(pair.queue->queue(frame));
    EXPECT_EQ(pair.serverTakes(frame.size()), frame);
    EXPECT_TRUE(test::waitUntil([&] { return pair.queue->bytesToWrite() == 0; }, kGuard));
}

// A frame queued while the writing thread pauses between reads goes out at
// once, and the pause goes on: a frame to send is no reason to read sooner.
TEST(SocketWriteQueue, AFrameQueuedDuringAPauseGoesOutAndThePauseGoesOn) {
    QueueOnASocketPair pair;
    std::atomic<pid_t> writerThread{0};
    std::atomic<bool> paused{false};
    std::thread writer([&] {
        writerThread = pid_t(::syscall(SYS_gettid));
        pair.queue->pause(std::chrono::hours(1));
        paused = true;
    });
    const auto waiting = [&] { return writerThread != 0 && test::threadState(writerThread) == 'S'; };
    ASSERT_TRUE(test::waitUntil(waiting, kGuard));
    const std::string frame = "Content-Length: 2\r\n\r\n{}";
    ASSERT_TRUE(pair.queue->queue(frame));
    EXPECT_EQ(pair.serverTakes(frame.size()), frame);
    // Back in its pause, not out of it.
    EXPECT_TRUE(test::waitUntil([&] { return paused || waiting(); }, kGuard));
    EXPECT_FALSE(paused);
    pair.queue->stop();
    writer.join();
    EXPECT_TRUE(paused);
}

// The pace resuming wakes the reading thread that waited for the main
// thread.
TEST(SocketWriteQueue, TheReadingThatWaitsForTheMainThreadGoesOnWhenThePaceResumes) {
    QueueOnASocketPair pair;
    std::vector<std::string> bodies{std::string(2 * kBound, 'x')};
    const std::size_t cost = pair.pace.admit(bodies);
    ASSERT_FALSE(pair.pace.mayRead());
    ASSERT_TRUE(pair.startWriter([&pair] { return !pair.pace.mayRead(); }));
    EXPECT_FALSE(pair.writerDone);
    pair.pace.taken(cost);
    EXPECT_TRUE(test::waitUntil([&] { return pair.writerDone.load(); }, kGuard));
}

// Frames far larger than the socket holds, from two threads at once, are
// queued at once while the server takes nothing, and reach it whole and in
// the order each thread queued them once it takes them.
TEST(SocketWriteQueue, FramesLargerThanTheSocketHoldsAreQueuedAtOnceAndArriveWhole) {
    QueueOnASocketPair pair;
    SocketWriteQueue& queue = *pair.queue;
    ASSERT_TRUE(pair.startWriter());
    constexpr int kEach = 8;
    const std::size_t frameSize = 64 * 1024;
    const auto frame = [&](char letter, int index) {
        return std::string(1, letter) + char('0' + index) + std::string(frameSize - 2, letter);
    };
    std::thread other([&] {
        for (int i = 0; i < kEach; ++i)
            EXPECT_TRUE(queue.queue(frame('b', i)));
    });
    for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(queue.queue(frame('a', i)));
    other.join();
    EXPECT_GT(queue.bytesToWrite(), frameSize) << "a queue waited for the server";

    const std::string taken = pair.serverTakes(2 * kEach * frameSize);
    ASSERT_EQ(taken.size(), 2 * kEach * frameSize);
    int next[2] = {0, 0};
    for (std::size_t at = 0; at < taken.size(); at += frameSize) {
        const char letter = taken[at];
        ASSERT_TRUE(letter == 'a' || letter == 'b') << at;
        int& index = next[letter - 'a'];
        EXPECT_TRUE(taken.compare(at, frameSize, frame(letter, index)) == 0) << "cut or mixed at " << at;
        ++index;
    }
    EXPECT_EQ(next[0], kEach);
    EXPECT_EQ(next[1], kEach);
    EXPECT_TRUE(test::waitUntil([&] { return queue.bytesToWrite() == 0; }, kGuard));
}

// The connection's end, by a send that failed or by end(), drops what
// waits and refuses every later frame; one record says so. (The test's
// thread writes.)
TEST(SocketWriteQueue, AnEndedConnectionTakesNoFrameAndIsLoggedOnce) {
    struct Case {
        const char* what;
        bool serverCloses;
        std::string logged;
    };
    const Case cases[] = {
        {"the server closed its end", true, "Could not write a message to the language server: Broken pipe"},
        {"ended", false, "Could not write a message to the language server: the connection is closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture logs;
        QueueOnASocketPair pair;
        SocketWriteQueue& queue = *pair.queue;
        ASSERT_TRUE(queue.queue(std::string(64 * 1024, 'x')));
        if (c.serverCloses) {
            pair.closeServer();
            queue.flush();
            ASSERT_TRUE(queue.failure());
            EXPECT_EQ(*queue.failure(), "The connection to the language server at 127.0.0.1:7658 failed: Broken pipe");
            // The socket is shut down: the reading meets the end too.
            char byte;
            EXPECT_EQ(::recv(pair.ours, &byte, 1, 0), 0);
        } else {
            EXPECT_FALSE(queue.failure());
        }
        EXPECT_TRUE(queue.end());
        EXPECT_FALSE(queue.end()) << "ended twice";
        EXPECT_EQ(queue.bytesToWrite(), 0u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(queue.queue("late"));
            EXPECT_FALSE(queue.queueReply("reply"));
        }
        queue.flush();
        EXPECT_EQ(queue.bytesToWrite(), 0u);
        const auto records = logs.records();
        ASSERT_EQ(records.size(), 1u) << logs.dump();
        EXPECT_EQ(records[0].message, c.logged);
    }
}

// The replies that wait are bounded, and only they: behind a frame of the
// client's own that the server is slow to take, replies still join up to
// the bound; past it they are dropped, said once until the server took every
// reply that waited, and said again when it falls behind once more, with how
// many were dropped once it caught up; from the fourth time on they are
// counted, and the count is said when the connection ends.
TEST(SocketWriteQueue, TheRepliesThatWaitAreBoundedAndTheClientsOwnFramesAreNot) {
    constexpr int kRounds = 4;
    LogCapture logs;
    QueueOnASocketPair pair;
    SocketWriteQueue& queue = *pair.queue;
    ASSERT_TRUE(pair.startWriter());
    const std::string own(256 * 1024, 'o');
    const std::string reply = "Content-Length: 16\r\n\r\nreply reply repl";
    std::size_t queuedInAll = 0;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(queue.queue(own));
        std::size_t queued = 0;
        for (int i = 0; i < 1000; ++i)
            queued += queue.queueReply(reply) ? 1 : 0;
        ASSERT_TRUE(queue.queue(own));
        EXPECT_EQ(queued, kBound / reply.size());
        EXPECT_LE(queue.replyBytesToWrite(), kBound);
        EXPECT_GE(queue.bytesToWrite(), own.size());
        EXPECT_EQ(logs.count(kRepliesDropped), std::size_t(std::min(round, 3))) << logs.dump();
        queuedInAll += queued;

        std::string expected = own;
        for (std::size_t i = 0; i < queued; ++i)
            expected += reply;
        expected += own;
        const std::string taken = pair.serverTakes(expected.size());
        EXPECT_EQ(taken.size(), expected.size());
        EXPECT_TRUE(taken == expected) << "the server took other bytes than those queued";
        EXPECT_TRUE(test::waitUntil([&] { return queue.bytesToWrite() == 0; }, kGuard));
        EXPECT_EQ(queue.replyBytesToWrite(), 0u);
    }
    EXPECT_EQ(queuedInAll, kRounds * (kBound / reply.size()));
    const std::size_t dropped = 1000 - kBound / reply.size();
    // The first three times, how many were dropped once the server caught up.
    EXPECT_EQ(logs.count("Dropped " + std::to_string(dropped) + " replies to the language server's requests (" +
                         std::to_string(dropped * reply.size()) + " bytes)"),
              3u)
        << logs.dump();
    EXPECT_TRUE(queue.end());
    EXPECT_EQ(logs.count("Dropped " + std::to_string(dropped) + " more replies to the language server's requests (" +
                         std::to_string(dropped * reply.size()) + " bytes) in 1 run, not logged one by one"),
              1u)
        << logs.dump();
}

}  // namespace

#pragma once

#include "platform/Log.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorvane {

// Runs of one kind of record that what a server sends can cause again and
// again (bytes that form no frame, bodies that are not messages, answers
// that no request awaits, chunks of its output, ...), logged within a bound
// over the whole stream however the server interleaves them with good input.
//
// A run is a stretch of like pieces; it ends at the next thing that does not
// belong to it (end), at the end of the stream (finish), and at the latest
// when its reader goes. A piece may come with a record in its own words and
// the reason it was dropped: one of the few that the code names (junk, a
// header over the limit, a body that is not UTF-8, ...). Each reason has its
// own first wholeRuns runs of a stream logged as they come, so a later cause
// is described however often an earlier one came: a run logs the record of
// each reason it meets whose first runs are not all told, and, when it ends,
// "Dropped <amount> <what>" unless those records already told all of it (for
// the kinds whose run ends say so). A run whose pieces came without a record
// is judged by the reason of its first piece. The runs that log nothing are
// only counted, and what they held is said in one record, "<lead><amount>
// more <what> (<bytes> bytes) in <runs> runs, not logged one by one", once 16
// runs have been counted, again each time their number has doubled (32, 64,
// ...), and at the end of the stream for what is left. So a kind costs the
// log at most 2 * wholeRuns records for each of its reasons in a stream,
// plus, for its n runs counted, one at each of 16, 32, 64, ... up to n and
// one at the end: at most log2(n / 16) + 2, which is 17 for a million runs
// and never more than 61 (n has 64 bits), whatever the pattern. Each record
// is as long as the piece's own words or a line of counts.
//
// Not thread-safe: one thread at a time.
class DroppedRun {
public:
    // Where the records go, when not to a logger.
    using Writer = std::function<void(LogLevel level, const std::string& text)>;

    // What sets a kind of run apart.
    struct Kind {
        explicit Kind(std::string what) : what(std::move(what)) {}

        // Its amounts are bytes, so that its counts need no size beside them.
        Kind& inBytes() {
            amountIsBytes = true;
            return *this;
        }
        // Its runs, logged as they come, end with their whole number and
        // size, which their first record does not tell.
        Kind& withSizeAtRunEnd() {
            sizeAtRunEnd = true;
            return *this;
        }
        // What it counts is kept, not dropped: its runs end without a record,
        // and its counts do not say "Dropped".
        Kind& kept() {
            saysRunEnd = false;
            lead.clear();
            return *this;
        }
        // Begins the records of its own (the run ends and the counts), as
        // "[SourceKit-LSP stderr] " does.
        Kind& prefixed(std::string text) {
            prefix = std::move(text);
            return *this;
        }
        // The level of the records of its own.
        Kind& at(LogLevel recordLevel) {
            level = recordLevel;
            return *this;
        }
        // How many runs of a stream are logged as they come.
        Kind& whole(std::size_t runs) {
            wholeRuns = runs;
            return *this;
        }

        // What the amounts count, said after a number: "bodies that are not messages".
        std::string what;
        bool amountIsBytes = false;
        // Whether a run's end says "Dropped <amount> <what>" when its first
        // record did not tell all of it.
        bool saysRunEnd = true;
        bool sizeAtRunEnd = false;
        std::string lead = "Dropped ";  // begins the counts, before the number
        std::string prefix;
        LogLevel level = LogLevel::Default;
        std::size_t wholeRuns = 3;
    };

    // The runs after this many counted ones are said when their number has doubled.
    static constexpr std::size_t firstCount = 16;

    explicit DroppedRun(std::string what) : DroppedRun(Kind{std::move(what)}) {}
    explicit DroppedRun(Kind kind) : m_kind(std::move(kind)) {}
    ~DroppedRun() { finish(); }
    DroppedRun(const DroppedRun&) = delete;
    DroppedRun& operator=(const DroppedRun&) = delete;

    // A reason that pieces are dropped for: a literal, one of the few that
    // the code names. The kind's own reason is the empty one.
    using Reason = std::string_view;

    // Adds a piece of amount, bytes long, dropped for reason, to the run,
    // beginning one without a record of its own when none is under way; the
    // run's records go to out (a Logger or a Writer).
    template <class Out>
    void add(const Out& out, std::size_t amount, std::size_t bytes, Reason reason = {}) {
        if (begin(out))
            m_firstReason = reason;
        m_size += amount;
        m_bytes += bytes;
    }

    // Adds a piece of amount, bytes long, that record() describes, dropped
    // for reason. When the run has not told of that reason yet and the
    // reason's first runs of the stream are not all told, record() is built
    // and logged at level, and tells of amount; otherwise the piece is only
    // counted.
    template <class Out, class Record>
    void add(const Out& out, std::size_t amount, std::size_t bytes, LogLevel level, Reason reason,
             Record&& record) {
        begin(out);
        if (tells(reason)) {
            m_told += amount;
            m_writer(level, record());
        }
        m_size += amount;
        m_bytes += bytes;
    }
    // The same for the kind's own reason.
    template <class Out, class Record>
    void add(const Out& out, std::size_t amount, std::size_t bytes, LogLevel level, Record&& record) {
        add(out, amount, bytes, level, Reason{}, std::forward<Record>(record));
    }

    // A run of that one piece.
    template <class Out, class Record>
    void addAndEnd(const Out& out, std::size_t amount, std::size_t bytes, LogLevel level, Record&& record) {
        add(out, amount, bytes, level, std::forward<Record>(record));
        end();
    }

    bool underWay() const { return m_underWay; }

    // Ends the run: logs its size when it is logged as it comes and its first
    // record did not tell all of it; counts it otherwise.
    void end();
    // The stream ended: ends the run, and says what was counted and not yet
    // said. The next run begins another stream.
    void finish();

private:
    static Writer writerOf(const Logger& logger) {
        return [&logger](LogLevel level, const std::string& text) { logger.log(level, text); };
    }
    static const Writer& writerOf(const Writer& writer) { return writer; }

    // Whether a run began.
    template <class Out>
    bool begin(const Out& out) {
        if (m_underWay)
            return false;
        start(writerOf(out));
        return true;
    }
    void start(Writer writer);
    // Whether the run under way tells of reason now, which it then has.
    bool tells(Reason reason);
    void sayCounted();

    const Kind m_kind;
    Writer m_writer;  // of the run under way, or the last one
    // The run under way.
    bool m_underWay = false;
    bool m_whole = false;    // told of a reason: logged as it comes
    bool m_offered = false;  // a piece with a record came
    Reason m_firstReason;    // of its first piece, when that came without a record
    std::size_t m_size = 0;
    std::size_t m_bytes = 0;
    std::size_t m_told = 0;  // what the run's records told of
    std::size_t m_run = 0;   // the number of the run under way, or of the last one
    // The reasons of the stream, each with its runs told so far and the last
    // of them.
    struct Told {
        std::string reason;
        std::size_t runs = 0;
        std::size_t lastRun = 0;
    };
    std::vector<Told> m_reasons;
    // The stream's runs counted, and what was counted and not yet said.
    std::size_t m_quietRuns = 0;
    std::size_t m_countedRuns = 0;
    std::size_t m_countedSize = 0;
    std::size_t m_countedBytes = 0;
};

// The chunks of a server's output that are not UTF-8 text, as runs: kept, not
// dropped, since a chunk may end inside a character that the next one
// completes. A run logged as it comes begins with "<prefix> Got data, but
// couldn't convert it into a string".
class UnreadableChunks {
public:
    // prefix names the output: "[SourceKit-LSP stdout]".
    explicit UnreadableChunks(std::string prefix);

    // Whether bytes are UTF-8 text; when they are not, they join the run,
    // whose records go to logger.
    bool check(const Logger& logger, std::string_view bytes);
    void end() { m_run.end(); }
    void finish() { m_run.finish(); }

private:
    const std::string m_prefix;
    DroppedRun m_run;
};

}  // namespace lorvane

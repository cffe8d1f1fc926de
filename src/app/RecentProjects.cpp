/*
 * Stores the recent projects list as compact JSON in QSettings under kRecentProjectsKey and reads
 * it back. Decoding uses a SAX reader that accepts only an array of {"name","url"} string objects.
 * Because of that, a caller can take just the first `limit` entries, or stop on a cancel flag,
 * without parsing the rest. decodeRecentProjects passes the largest size_t as the limit to read
 * everything. updatedRecentProjects brings an entry to the front by URL, and capitalized
 * title-cases text one code point at a time.
 */
#include "app/RecentProjects.h"

#include "platform/Log.h"
#include "platform/Text.h"

#include <QSettings>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "RecentProjects");
    return instance;
}

}  // namespace

namespace {

// Collects [{"name": text, "url": text}, ...] element by element; any other
// shape makes the data unusable. Returning false stops the parse.
class RecentProjectsReader : public nlohmann::json::json_sax_t {
public:
    // cancelled may be null; it is read only after each complete entry.
    RecentProjectsReader(std::size_t limit, const std::atomic<bool>* cancelled)
        : m_limit(limit), m_cancelled(cancelled) {}

    RecentProjects projects;
    bool invalid = false;
    bool stopped = false;  // at the limit or cancelled, before the end

    bool null() override { return fail(); }
    bool boolean(bool) override { return fail(); }
    bool number_integer(number_integer_t) override { return fail(); }
    bool number_unsigned(number_unsigned_t) override { return fail(); }
    bool number_float(number_float_t, const string_t&) override { return fail(); }
    bool binary(binary_t&) override { return fail(); }
    // Accepted only as a member value after a key. The key is then cleared, so a second value
    // without a key fails, and a repeated key overwrites the earlier value.
    bool string(string_t& value) override {
        if (m_depth != 2 || !m_key)
            return fail();
        (*m_key == Key::name ? m_name : m_url) = std::move(value);
        m_key.reset();
        return true;
    }
    // Objects are allowed only directly inside the top-level array, and each one starts with no
    // name or url.
    bool start_object(std::size_t) override {
        if (m_depth != 1)
            return fail();
        ++m_depth;
        m_name.reset();
        m_url.reset();
        return true;
    }
    bool key(string_t& value) override {
        if (value == "name")
            m_key = Key::name;
        else if (value == "url")
            m_key = Key::url;
        else
            return fail();  // the writer never adds other members
        return true;
    }
    // Both members are required: {"name":"A"} alone makes the whole data invalid. After the entry
    // is added, reaching the limit or seeing the cancel flag returns false with stopped set, which
    // ends the parse without marking it invalid.
    bool end_object() override {
        --m_depth;
        if (!m_name || !m_url)
            return fail();
        projects.push_back({std::move(*m_name), std::move(*m_url)});
        if (projects.size() >= m_limit || (m_cancelled && m_cancelled->load(std::memory_order_relaxed))) {
            stopped = true;
            return false;
        }
        return true;
    }
    // Only the top-level array is allowed; a nested array fails.
    bool start_array(std::size_t) override {
        if (m_depth != 0)
            return fail();
        ++m_depth;
        return true;
    }
    bool end_array() override {
        --m_depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

private:
    enum class Key { name, url };

    bool fail() {
        invalid = true;
        return false;
    }

    std::size_t m_limit;
    const std::atomic<bool>* m_cancelled;
    int m_depth = 0;
    std::optional<Key> m_key;
    std::optional<std::string> m_name;
    std::optional<std::string> m_url;
};

}  // namespace

RecentProjectsFront decodeRecentProjectsFront(const QByteArray& data, std::size_t limit,
                                              const std::atomic<bool>* cancelled) {
    // With limit zero nothing is parsed, and the second field is true only for empty data.
    if (limit == 0)
        return {{}, data.isEmpty()};
    RecentProjectsReader reader(limit, cancelled);
    // sax_parse returns false both on an error and when the reader stops on purpose.
    const bool finished = nlohmann::json::sax_parse(data.constBegin(), data.constEnd(), &reader);
    // Any other unfinished parse gives an empty default result. With limit 2 and three stored
    // entries, the result is two projects with the second field false; with limit 5, it is all
    // three with it true.
    if (reader.invalid || (!finished && !reader.stopped))
        return {};
    return {std::move(reader.projects), !reader.stopped};
}

RecentProjects decodeRecentProjects(const QByteArray& data) {
    // std::size_t(-1) is the largest size, so the limit is never reached.
    RecentProjectsFront front = decodeRecentProjectsFront(data, std::size_t(-1));
    return std::move(front.projects);
}

QByteArray encodeRecentProjects(const RecentProjects& projects) {
    nlohmann::json list = nlohmann::json::array();
    for (const RecentProject& project : projects)
        list.push_back({{"name", project.name}, {"url", project.url}});
    // Compact output without forcing ASCII. Invalid UTF-8 in a name or URL is replaced instead of
    // throwing.
    const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray readRecentProjectsData() {
    QSettings settings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane"));
    // A missing key gives an empty array, which decodes to an empty list.
    return settings.value(QLatin1String(kRecentProjectsKey)).toByteArray();
}

RecentProjects readRecentProjects() { return decodeRecentProjects(readRecentProjectsData()); }

void storeRecentProjects(const RecentProjects& projects) {
    QSettings settings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane"));
    settings.setValue(QLatin1String(kRecentProjectsKey), encodeRecentProjects(projects));
    // Synced at once; a failure is only logged, and the caller is not told.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        logger().error("Could not store the recent projects");
}

// Entries match on URL alone. A new URL goes in front; a known one moves to the front and keeps
// its stored name. For example, [A,B,C] updated with B's URL gives [B,A,C].
RecentProjects updatedRecentProjects(RecentProjects projects, RecentProject entry) {
    const auto found =
        std::find_if(projects.begin(), projects.end(), [&](const RecentProject& p) { return p.url == entry.url; });
    if (found == projects.end())
        projects.insert(projects.begin(), std::move(entry));
    else
        std::rotate(projects.begin(), found, found + 1);
    return projects;
}

// Each word, a run after whitespace, gets its first character uppercased and the rest lowercased:
// "hello WORLD" gives "Hello World".
std::string capitalized(std::string_view text) {
    const QString source = text::toQString(text);
    QString result;
    result.reserve(source.size());
    bool wordStart = true;
    for (qsizetype i = 0; i < source.size();) {
        // Whole code points, so letters outside the basic plane change too.
        const char32_t c = source.at(i).isHighSurrogate() && i + 1 < source.size()
                               ? QChar::surrogateToUcs4(source.at(i), source.at(i + 1))
                               : char32_t(source.at(i).unicode());
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        const QString piece = source.mid(i, width);
        if (QChar::isSpace(c)) {
            result += piece;
            wordStart = true;
        } else {
            result += wordStart ? piece.toUpper() : piece.toLower();
            wordStart = false;
        }
        i += width;
    }
    return text::fromQString(result);
}

}  // namespace lorvane

#include "app/RecentProjects.h"

#include "platform/Log.h"
#include "platform/Text.h"

#include <QSettings>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "RecentProjects");
    return instance;
}

}  // namespace

RecentProjects decodeRecentProjects(const QByteArray& data) {
    const auto json = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return {};
    RecentProjects projects;
    projects.reserve(json.size());
    for (const auto& element : json) {
        if (!element.is_object())
            return {};
        const auto name = element.find("name");
        const auto url = element.find("url");
        if (name == element.end() || url == element.end() || !name->is_string() || !url->is_string())
            return {};
        projects.push_back({name->get<std::string>(), url->get<std::string>()});
    }
    return projects;
}

QByteArray encodeRecentProjects(const RecentProjects& projects) {
    nlohmann::json list = nlohmann::json::array();
    for (const RecentProject& project : projects)
        list.push_back({{"name", project.name}, {"url", project.url}});
    const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

RecentProjects readRecentProjects() {
    QSettings settings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane"));
    return decodeRecentProjects(settings.value(QLatin1String(kRecentProjectsKey)).toByteArray());
}

void storeRecentProjects(const RecentProjects& projects) {
    QSettings settings(QStringLiteral("Orrelin"), QStringLiteral("Lorvane"));
    settings.setValue(QLatin1String(kRecentProjectsKey), encodeRecentProjects(projects));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        logger().error("Could not store the recent projects");
}

RecentProjects updatedRecentProjects(RecentProjects projects, RecentProject entry) {
    const auto found =
        std::find_if(projects.begin(), projects.end(), [&](const RecentProject& p) { return p.url == entry.url; });
    if (found == projects.end())
        projects.insert(projects.begin(), std::move(entry));
    else
        std::rotate(projects.begin(), found, found + 1);
    return projects;
}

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

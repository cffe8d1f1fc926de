/*
 * Computes the model rows an item list shows, narrowing in three steps: baseRows picks the
 * source's set, rowsInScope keeps the rows in the scope, and itemRows applies the name filter to
 * what is left. FieldMatchValues turns a field match's expression into a cell text. It caches each
 * compiled expression, keyed by its text, with a flag that stops the expression from running again
 * once it has passed its limits. value and valueInText both go through that cache, and
 * valueOfMatch picks which part of the match becomes the text.
 */
#include "browser/ItemRows.h"

#include "lsp/SymbolInformation.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "project/CustomItemType.h"
#include "project/SymbolTexts.h"

namespace lorvane {

namespace {

const Logger& logger() {
    static const Logger instance("com.orrelin.lorvane.main", "ItemsContentView");
    return instance;
}

}  // namespace

ModelData::Rows baseRows(const ModelData& model, const ItemListSource& source) {
    // A user-defined type is checked first, so it wins when a source carries a built-in predicate
    // as well.
    if (source.customItemType)
        return model.rowsMatchingPredicate(source.customItemType->predicate(),
                                           source.customItemType->isCaseSensitive());
    if (source.predicate)
        return model.rowsMatching(*source.predicate, true);
    return model.allRows();
}

ModelData::Rows rowsInScope(const ModelData& model, ModelData::Rows rows, const ItemScope& scope) {
    // A folder scope narrows by path text alone and never calls its predicate, even though
    // topLevel sets both.
    if (scope.folderPath)
        return model.rowsInFolder(rows, *scope.folderPath);
    if (!scope.predicate)
        return rows;
    ModelData::Rows kept;
    const auto& symbols = model.workspaceSymbols();
    for (std::uint32_t row : rows) {
        // A row past the end of the symbol list is dropped rather than indexed.
        if (row < symbols.size() && scope.predicate(*symbols[row]))
            kept.push_back(row);
    }
    return kept;
}

ModelData::Rows itemRows(const ModelData& model, const ItemListSource& source, const ItemScope& scope,
                         std::string_view searchTerm) {
    return model.rowsWhoseNameContains(rowsInScope(model, baseRows(model, source), scope), searchTerm);
}

std::string FieldMatchValues::value(const SymbolInformation& symbol, const CustomItemTypeFieldMatch& fieldMatch) {
    // The cache is checked before the source text is built, so a dead or failed expression costs
    // no text lookup.
    Compiled& entry = compiled(fieldMatch.regexString);
    if (!entry.regex || entry.hitLimit)
        return {};
    return valueInText(symboltexts::sourceText(symbol), fieldMatch.regexString);
}

std::string FieldMatchValues::valueInText(std::string_view sourceText, std::string_view regexString) {
    Compiled& entry = compiled(regexString);
    if (!entry.regex || entry.hitLimit)
        return {};
    // Matching runs over UTF-16 text, so the source is converted once per call.
    const std::u16string text = text::toUtf16(sourceText);
    bool timedOut = false;
    const std::optional<RegexMatch> match = entry.regex->firstMatch(text, Regex::timeLimit, timedOut);
    // A limit report counts as a failure even when a match came back; hitLimit then makes every
    // later call return empty at once.
    if (timedOut || entry.regex->takeLimitReport()) {
        entry.hitLimit = true;
        logger().error("The field match expression " + std::string(regexString) +
                       " ran past its time or stack limit; its cells stay empty until it changes");
        return {};
    }
    if (!match)
        return {};
    return valueOfMatch(*entry.regex, text, *match);
}

std::string FieldMatchValues::valueOfMatch(const Regex& regex, std::u16string_view text, const RegexMatch& match) {
    // For id=(\d+) there is no group named value and there is one group, so group 1 gives the
    // text; for \d+ there are no groups, so the whole match does.
    const int named = regex.groupNumber("value");
    if (named >= 0 && match.group(named).found())
        return substringUtf16(text, match.group(named));
    if (regex.groupCount() == 0)
        return substringUtf16(text, match.whole());
    const RegexMatch::Range first = match.group(1);
    return first.found() ? substringUtf16(text, first) : std::string();
}

FieldMatchValues::Compiled& FieldMatchValues::compiled(std::string_view regexString) {
    const std::string key(regexString);
    auto it = m_byPattern.find(key);
    if (it == m_byPattern.end()) {
        Compiled entry;
        // A failed compile still stores an entry with an empty regex, so the text is not compiled
        // again and its cells stay empty.
        entry.regex = Regex::compile(regexString, nullptr, Regex::LimitTimeAndStack);
        it = m_byPattern.emplace(key, std::move(entry)).first;
    }
    return it->second;
}

}  // namespace lorvane

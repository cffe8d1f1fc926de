#include "activitylog/Quenby.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdint>
#include <vector>

namespace lorvane::activitylog {

namespace {

// A chunk of at most 8 bytes read as a big-endian unsigned integer.
std::uint64_t bigEndian(const QByteArray& bytes) {
    std::uint64_t value = 0;
    for (char byte : bytes)
        value = (value << 8) | std::uint8_t(byte);
    return value;
}

// Writes v as 14 base-26 digits a..z into out[first .. first + 13], most
// significant digit first.
void fillHalf(std::uint64_t v, std::string& out, std::size_t first) {
    for (std::size_t slot = first + 14; slot-- > first;) {
        out[slot] = char('a' + v % 26);
        v /= 26;
    }
}

}  // namespace

std::string Quenby::hash(std::string_view path) {
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(path.data(), qsizetype(path.size())), QCryptographicHash::Md5);
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at < digest.size(); at += 8)
        chunks.push_back(digest.mid(at, 8));
    if (chunks.empty())
        throw HashingError::invalidPartitioning();
    std::string letters(28, 'a');
    fillHalf(bigEndian(chunks.front()), letters, 0);
    fillHalf(bigEndian(chunks.back()), letters, 14);
    return letters;
}

}  // namespace lorvane::activitylog

/*
 * Turns JSON text into an ordered tree in one pass. The library's parser reports events to
 * TreeBuilder, which keeps a stack of the containers still open: a start event places an empty
 * container in its parent and pushes it, a value event goes into the innermost one, an end event
 * pops it. A key event only stores the name, which the next value or container uses up.
 */
#include "json_tree_reader.h"

#include "core/errors.h"

#include <QString>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zantrel::wire {

namespace {

// The reader's own message without its "[json.exception.parse_error.101] " tag.
QString readerMessage(const Json::exception &e)
{
    std::string_view what = e.what();
    // A text that lacks the tag is kept whole.
    if (const auto tagEnd = what.find("] "); !what.empty() && what.front() == '[' && tagEnd != std::string_view::npos) {
        what.remove_prefix(tagEnd + 2);
    }
    return QString::fromUtf8(what.data(), static_cast<qsizetype>(what.size()));
}

// Builds the tree from the library's event parser, appending each member to its object's
// storage directly and finding repeated keys through a hash index of the open object.
class TreeBuilder
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return place(nullptr) != nullptr; }
    bool boolean(bool value) { return place(value) != nullptr; }
    bool number_integer(number_integer_t value) { return place(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return place(value) != nullptr; }
    bool number_float(number_float_t value, const string_t &) { return place(value) != nullptr; }
    bool string(string_t &value) { return place(std::move(value)) != nullptr; }
    bool binary(binary_t &value) { return place(Json::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &key)
    {
        m_key = std::move(key);
        return true;
    }

    // The throw leaves sax_parse at once and drops the half-built tree with the builder.
    bool parse_error(std::size_t, const std::string &, const Json::exception &e) { throw FormatError(readerMessage(e)); }

    Json take() { return std::move(m_root); }

private:
    struct Open
    {
        Json *value;
        std::unordered_map<std::string, std::size_t> keys;
    };

    // The container is placed before it is pushed, so it lands in its parent and not in itself.
    bool open(Json container)
    {
        // The parent's storage stays put while this child is open: only the innermost open
        // container grows.
        m_open.push_back({place(std::move(container)), {}});
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    Json *place(Json value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Open &parent = m_open.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(value));
            return &parent.value->back();
        }
        // Reaches the vector beneath the ordered map, whose own insertion would search all earlier
        // keys.
        auto &members = static_cast<Json::object_t::Container &>(*parent.value->get_ptr<Json::object_t *>());
        // The index holds positions, not pointers, since the vector moves its members as it grows.
        // The key is copied here, so it is still whole for the move below. For {"a":1,"b":2,"a":3}
        // the second "a" finds position 0, and the result is a=3, b=2.
        const auto [known, added] = parent.keys.try_emplace(m_key, members.size());
        if (!added) {
            members[known->second].second = std::move(value);
            return &members[known->second].second;
        }
        members.emplace_back(std::move(m_key), std::move(value));
        return &members.back().second;
    }

    Json m_root;
    std::vector<Open> m_open;
    string_t m_key;
};

} // namespace

Json readJsonTree(std::string_view text)
{
    TreeBuilder builder;
    // The result needs no check: the handlers return true, and a syntax error leaves as an
    // exception.
    Json::sax_parse(text.begin(), text.end(), &builder);
    return builder.take();
}

} // namespace zantrel::wire

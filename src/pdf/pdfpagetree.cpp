#include "pdf/pdfpagetree.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The largest object body looked at: a flat /Kids array of a hundred thousand pages fits.
constexpr qsizetype kMaxBody = qsizetype(16) << 20;

constexpr bool isWhite(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool isDelimiter(char c)
{
    return isWhite(c) || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '(' || c == ')' ||
           c == '{' || c == '}' || c == '%';
}

class PageTree
{
public:
    explicit PageTree(std::string_view data)
        : m_data(data)
    {
        indexObjects();
    }

    PageTreeVerdict check()
    {
        const std::optional<int> root = rootObject();
        if (!root)
            return PageTreeVerdict::Unknown;
        const std::optional<std::string_view> catalog = body(*root);
        if (!catalog)
            return PageTreeVerdict::Unknown;
        const std::optional<int> pages = referenceAfter(*catalog, "/Pages");
        if (!pages)
            return PageTreeVerdict::Unknown;
        return walk(*pages);
    }

private:
    // Every "N G obj" header, by object number; a later one replaces an earlier one.
    void indexObjects()
    {
        for (size_t at = m_data.find("obj"); at != std::string_view::npos; at = m_data.find("obj", at + 3)) {
            if (at + 3 < m_data.size() && !isDelimiter(m_data[at + 3]))
                continue;
            size_t p = at;
            const auto skipWhite = [&] {
                const size_t before = p;
                while (p > 0 && isWhite(m_data[p - 1]))
                    --p;
                return p < before;
            };
            const auto number = [&]() -> std::optional<long long> {
                const size_t end = p;
                while (p > 0 && isDigit(m_data[p - 1]) && end - p < 10)
                    --p;
                if (p == end || (p > 0 && isDigit(m_data[p - 1])))
                    return std::nullopt;
                return std::stoll(std::string(m_data.substr(p, end - p)));
            };
            if (!skipWhite() || !number() || !skipWhite())
                continue;
            const std::optional<long long> object = number();
            if (!object || *object > std::numeric_limits<int>::max() ||
                (p > 0 && !isDelimiter(m_data[p - 1])))
                continue;
            m_objects[int(*object)] = at + 3;
        }
    }

    // The object that the last trailer (or cross-reference stream) names as the catalogue.
    std::optional<int> rootObject() const
    {
        for (size_t at = m_data.rfind("/Root"); at != std::string_view::npos;
             at = at == 0 ? std::string_view::npos : m_data.rfind("/Root", at - 1)) {
            if (const std::optional<int> root = reference(at + 5))
                return root;
        }
        return std::nullopt;
    }

    // An object's text from its header to its "endobj" (or the cap).
    std::optional<std::string_view> body(int object) const
    {
        const auto it = m_objects.find(object);
        if (it == m_objects.end())
            return std::nullopt;
        const std::string_view rest = m_data.substr(it->second, size_t(kMaxBody));
        const size_t end = rest.find("endobj");
        return rest.substr(0, end);
    }

    // "N G R" at `at` after blanks: N.
    std::optional<int> reference(size_t at) const { return referenceIn(m_data, at); }

    static std::optional<int> referenceIn(std::string_view text, size_t& at)
    {
        const auto white = [&] {
            while (at < text.size() && isWhite(text[at]))
                ++at;
        };
        const auto integer = [&]() -> std::optional<long long> {
            const size_t start = at;
            while (at < text.size() && isDigit(text[at]) && at - start < 10)
                ++at;
            if (at == start || (at < text.size() && isDigit(text[at])))
                return std::nullopt;
            return std::stoll(std::string(text.substr(start, at - start)));
        };
        white();
        const std::optional<long long> number = integer();
        white();
        if (!number || *number > std::numeric_limits<int>::max() || !integer())
            return std::nullopt;
        white();
        if (at >= text.size() || text[at] != 'R' || (at + 1 < text.size() && !isDelimiter(text[at + 1])))
            return std::nullopt;
        ++at;
        return int(*number);
    }

    static std::optional<int> referenceIn(std::string_view text, size_t&& at)
    {
        size_t a = at;
        return referenceIn(text, a);
    }

    // Where the key `name` starts a value in `dictionary` (not a longer name such as /PageLabels).
    static size_t keyEnd(std::string_view dictionary, std::string_view name)
    {
        for (size_t at = dictionary.find(name); at != std::string_view::npos;
             at = dictionary.find(name, at + 1)) {
            const size_t end = at + name.size();
            if (end >= dictionary.size() || isDelimiter(dictionary[end]))
                return end;
        }
        return std::string_view::npos;
    }

    static std::optional<int> referenceAfter(std::string_view dictionary, std::string_view name)
    {
        const size_t end = keyEnd(dictionary, name);
        if (end == std::string_view::npos)
            return std::nullopt;
        return referenceIn(dictionary, size_t(end));
    }

    enum class Kids { None, Listed, Unreadable };

    // The references in a node's /Kids array.
    static Kids kidsOf(std::string_view node, std::vector<int>& kids)
    {
        kids.clear();
        size_t at = keyEnd(node, "/Kids");
        if (at == std::string_view::npos)
            return Kids::None;
        while (at < node.size() && isWhite(node[at]))
            ++at;
        if (at >= node.size() || node[at] != '[')
            return Kids::Unreadable; // an array kept in an object of its own, say
        ++at;
        for (;;) {
            while (at < node.size() && isWhite(node[at]))
                ++at;
            if (at >= node.size())
                return Kids::Unreadable;
            if (node[at] == ']')
                return Kids::Listed;
            const std::optional<int> kid = referenceIn(node, at);
            if (!kid)
                return Kids::Unreadable;
            kids.push_back(*kid);
        }
    }

    PageTreeVerdict walk(int root)
    {
        enum State : unsigned char { Unseen, OnPath, Done };
        std::unordered_map<int, State> state;
        struct Frame
        {
            std::vector<int> kids;
            size_t next = 0;
            int node = 0;
        };
        // The reader's own stack: a hostile depth cannot overflow the call stack.
        std::vector<Frame> path;
        bool unknown = false;
        std::vector<int> kids;
        const auto enter = [&](int node) -> std::optional<PageTreeVerdict> {
            State& s = state[node];
            if (s == OnPath)
                return PageTreeVerdict::Loop;
            if (s == Done)
                return std::nullopt; // a kid shared with another node: read once
            const std::optional<std::string_view> text = body(node);
            if (!text) {
                unknown = true;
                s = Done;
                return std::nullopt;
            }
            switch (kidsOf(*text, kids)) {
            case Kids::None: // a page
                s = Done;
                return std::nullopt;
            case Kids::Unreadable:
                unknown = true;
                s = Done;
                return std::nullopt;
            case Kids::Listed:
                break;
            }
            if (int(path.size()) >= kMaxPageTreeDepth)
                return PageTreeVerdict::TooDeep;
            s = OnPath;
            path.push_back({std::move(kids), 0, node});
            kids = {};
            return std::nullopt;
        };
        if (const auto verdict = enter(root))
            return *verdict;
        while (!path.empty()) {
            Frame& top = path.back();
            if (top.next == top.kids.size()) {
                state[top.node] = Done;
                path.pop_back();
                continue;
            }
            const int kid = top.kids[top.next++];
            if (const auto verdict = enter(kid))
                return *verdict;
        }
        return unknown ? PageTreeVerdict::Unknown : PageTreeVerdict::Sound;
    }

    std::string_view m_data;
    std::unordered_map<int, size_t> m_objects;
};

} // namespace

PageTreeVerdict checkPageTree(QByteArrayView data)
{
    return PageTree(std::string_view(data.data(), size_t(data.size()))).check();
}

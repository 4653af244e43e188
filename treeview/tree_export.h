// Text export: the kinds of export the export events report, and the append-only buffers the
// exporters build their output in.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace treeview {

enum TVTExportType : uint8_t { etRTF, etHTML, etText, etExcel, etWord, etCustom };

// An append-only text buffer. It grows by at least 4096 characters and at least by its own size,
// so that an export appends in amortised constant time however long its output gets. An exporter that
// knows how many of its rows it has written (Progress) lets it grow once to the size those rows
// project: a long export then moves its text once, early, instead of once at every doubling (each move
// takes the whole text in fresh memory). Only the characters written touch memory; the room beyond
// them is merely reserved.
template <class Char> class TBufferedText {
public:
    void Add(std::basic_string_view<Char> s)
    {
        if (s.empty())
            return;
        Reserve(s.size());
        m_text.append(s);
    }
    void AddNewLine()
    {
        Reserve(2);
        m_text.push_back(Char('\r'));
        m_text.push_back(Char('\n'));
    }
    // `done` of the export's `total` rows are written.
    void Progress(size_t done, size_t total)
    {
        m_done = done;
        m_total = total;
    }
    const std::basic_string<Char>& AsString() const { return m_text; }
    // Hands the text over (no copy); the buffer is empty afterwards.
    std::basic_string<Char> TakeText()
    {
        m_capacity = 0;
        m_done = m_total = 0;
        return std::move(m_text);
    }
    size_t Capacity() const { return m_capacity; }

private:
    void Reserve(size_t more)
    {
        const size_t need = m_text.size() + more;
        if (need < m_capacity)
            return;
        size_t step = (more + 4095) / 4096 * 4096;
        m_capacity += std::max(step, m_capacity);
        if (m_done > 0 && m_total > m_done) {
            // The rest is likely to take what the rows so far took, an eighth more to spare; until a
            // sixty-fourth of them is written, at most eight times the text written (a few long first
            // rows must not claim many times the memory the export needs).
            double projected = double(m_text.size()) * double(m_total) / double(m_done) * 1.125 + 4096;
            if (m_done < m_total / 64)
                projected = std::min(projected, 8.0 * double(need));
            if (projected > double(m_capacity))
                m_capacity = size_t(projected);
        }
        m_text.reserve(m_capacity);
    }
    std::basic_string<Char> m_text;
    size_t m_capacity = 0;
    size_t m_done = 0;
    size_t m_total = 0;
};

using TBufferedAnsiString = TBufferedText<char>;
using TWideBufferedString = TBufferedText<char16_t>;

} // namespace treeview

#pragma once

#include "DiffText.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

// What one row of the side-by-side view shows.
enum class DiffRowKind { unchanged, changed, removed, added, gap };

// One row of the side-by-side view. `id` is the row's position in the list the diff
// produced; a gap row takes the id of the first row it hides.
struct DiffRow {
    int id = 0;
    std::optional<int> leftNumber;
    std::optional<QString> left;
    std::optional<int> rightNumber;
    std::optional<QString> right;
    DiffRowKind kind = DiffRowKind::unchanged;
    int gapCount = 0;

    bool operator==(const DiffRow&) const = default;
};

// The rows of a diff as line positions into the two texts: a row's texts are made only
// when someone asks for that row (the window shows a few dozen of 100,000), so a diff
// costs a few integers per row.
class DiffRows final
{
public:
    struct Slot {
        int id = 0;
        int left = -1; // line position in the old text, -1 for none
        int right = -1;
        DiffRowKind kind = DiffRowKind::unchanged;
        int gapCount = 0;
    };

    DiffRows() = default;
    DiffRows(DiffText oldText, DiffText newText)
        : m_old(std::move(oldText))
        , m_new(std::move(newText))
    {
    }

    qsizetype size() const { return qsizetype(m_slots.size()); }
    bool isEmpty() const { return m_slots.empty(); }
    const Slot& slot(qsizetype i) const { return m_slots[size_t(i)]; }
    DiffRowKind kind(qsizetype i) const { return m_slots[size_t(i)].kind; }
    DiffRow at(qsizetype i) const;
    // One side's text of row `i` alone (the old text's with `oldSide`), none where the row
    // has no line on that side: what a view asks for each cell it shows.
    std::optional<QString> text(qsizetype i, bool oldSide) const;
    DiffRow operator[](qsizetype i) const { return at(i); }
    DiffRow first() const { return at(0); }

    void reserve(qsizetype n) { m_slots.reserve(size_t(n)); }
    void append(const Slot& slot) { m_slots.push_back(slot); }
    // The same texts with no rows yet.
    DiffRows emptyCopy() const { return DiffRows(m_old, m_new); }

    class const_iterator
    {
    public:
        const_iterator(const DiffRows* rows, qsizetype i)
            : m_rows(rows)
            , m_i(i)
        {
        }
        DiffRow operator*() const { return m_rows->at(m_i); }
        const_iterator& operator++()
        {
            ++m_i;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_i == other.m_i; }

    private:
        const DiffRows* m_rows;
        qsizetype m_i;
    };
    const_iterator begin() const { return { this, 0 }; }
    const_iterator end() const { return { this, size() }; }

private:
    DiffText m_old;
    DiffText m_new;
    std::vector<Slot> m_slots;
};

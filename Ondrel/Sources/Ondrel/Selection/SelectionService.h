#pragma once

// The selection model of one terminal: two cell positions of the active buffer, a mode (character,
// word, row), the pivot of a mouse gesture and the word or bracketed expression a double click chose.
// It follows in-place scrolls and produces the selected text; the terminal holds it only weakly.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Ondrel/Cells/Position.h"
#include "Ondrel/Terminal.h"

namespace Ondrel {

class Buffer;

class SelectionService {
public:
    enum class SelectionMode : uint8_t { character, word, row };

    struct WordAnchor {
        Position start;
        Position end;
        friend bool operator==(const WordAnchor&, const WordAnchor&) = default;
    };

    // Creates a service for the terminal and registers it there; the caller owns the result.
    static std::shared_ptr<SelectionService> create(std::shared_ptr<Terminal> terminal);
    virtual ~SelectionService() = default;

    const std::shared_ptr<Terminal>& terminal() const { return terminal_; }

    virtual void adjustForInPlaceScroll(int64_t top, int64_t bottom, int64_t lines);
    // Cancels the selection when it overlaps the rectangle; the terminal calls this for column moves.
    virtual void invalidateForColumnRestrictedScroll(int64_t top, int64_t bottom, int64_t left, int64_t right);

    bool active() const { return _active; }
    virtual void setActive(bool value);
    bool hasSelectionRange() const { return hasSelectionRange_; }

    const Position& start() const { return start_; }
    void setStart(const Position& value);
    const Position& end() const { return end_; }
    void setEnd(const Position& value);
    const std::optional<Position>& pivot() const { return pivot_; }
    void setPivot(std::optional<Position> value) { pivot_ = value; }
    const std::optional<WordAnchor>& wordSelectionAnchor() const { return wordSelectionAnchor_; }

    bool isMultiLine() const { return start_.row != end_.row; }

    virtual void startSelection(int64_t row, int64_t col);
    virtual void setSelection(Position start, Position end);
    virtual void startSelection();
    virtual void setSoftStart(int64_t row, int64_t col);
    virtual void setSoftStart(const Position& bufferPosition);
    virtual void shiftExtend(int64_t row, int64_t col);
    virtual void shiftExtend(Position bufferPosition);
    virtual void pivotExtend(int64_t row, int64_t col);
    virtual void pivotExtend(Position bufferPosition);
    virtual void dragExtend(int64_t row, int64_t col);
    virtual void dragExtend(Position bufferPosition);
    virtual void selectAll();

    bool selectingRows = false;
    SelectionMode selectionMode = SelectionMode::character;

    virtual void select(int64_t row);
    virtual void balancedSearchForward(Position from, Buffer& buffer);
    virtual void balancedSearchBackward(Position from, Buffer& buffer);
    virtual void selectWordOrExpression(Position at, Buffer& buffer);
    virtual void selectNone();
    virtual std::string getSelectedText();
    virtual std::string debugDescription() const;

    const GraphemeCluster nullChar = GraphemeCluster(1, U'\0');

protected:
    explicit SelectionService(std::shared_ptr<Terminal> terminal);

private:
    enum class Direction : uint8_t { backward, forward };

    void notify();
    void clear();
    void updateRange() { hasSelectionRange_ = !(start_ == end_); }
    char32_t charAt(Buffer& buffer, int64_t col, int64_t row) const;
    char32_t bracketCharAt(Buffer& buffer, int64_t col, int64_t row) const;
    Position extendToWordBoundary(Position position, Buffer& buffer, Direction direction) const;
    Position snap(Position position, const Position& reference) const;

    std::shared_ptr<Terminal> terminal_;
    bool _active = false;
    bool hasSelectionRange_ = false;
    Position start_;
    std::optional<Position> pivot_ = Position();
    std::optional<WordAnchor> wordSelectionAnchor_;
    Position end_;
};

} // namespace Ondrel

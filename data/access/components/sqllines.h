// The lines of an SQL text that give back the line breaks the text was set with. A break inside a
// string literal, a quoted name or a comment is part of the statement, so it must reach the server
// as written, not as the CR LF with which a list joins its lines.
#pragma once

#include "core/stringlist.h"

namespace data {

using core::String;
using core::StringView;

class SQLLines : public core::StringList {
public:
    // The text as set: every line still there from the text set last keeps the break it came with,
    // and a line added, inserted or moved ends with CR LF, as does a last line without a break.
    String Text() const override;
    void SetText(StringView Text) override;
    // From another SQL list its text comes along, breaks included.
    void Assign(const core::Strings& Source) override;

private:
    // Result := the text set, when the lines are still all of its lines.
    bool KeptTextHolds(String& Result) const;

    String m_text;  // the text last set
};

} // namespace data

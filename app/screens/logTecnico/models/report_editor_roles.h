#pragma once

#include "screens/logTecnico/models/report_editor_state.h"

#include <optional>

// The title (1) and subtitle (2) roles of the form. At most one element of the three lists holds
// each; they are searched in document order: header, then body, then footer, each list in its order.
namespace ReportRoles {

// The element holding the role; the last one found when several do.
const DraggableWidget *holder(const ReportEditorState &state, int role);
// The first element of a role kind without a role, or null.
const DraggableWidget *firstEligible(const ReportEditorState &state);

// Gives a role-kind element the title when nobody holds it, else the subtitle when nobody holds
// that, else leaves it. Its own role is not looked at: a title with no subtitle around becomes the
// subtitle.
void assignShowAppIfNeeded(const ReportEditorState &state, ElementConfig &config);
// Takes role r from everyone and gives it to the first eligible element.
void resetShowApp(const ReportEditorState &state, int role);
// Takes role r from everyone; with newShowApp, the first eligible element gets that role.
void resetShowAppSubstitute(const ReportEditorState &state, int role, std::optional<int> newShowApp = {});

} // namespace ReportRoles

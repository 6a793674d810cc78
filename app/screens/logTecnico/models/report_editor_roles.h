#pragma once

#include "screens/logTecnico/models/report_editor_state.h"

#include <optional>

// The title (1) and subtitle (2) roles of the form. At most one element of the three lists holds
// each; they are searched in document order: header, then body, then footer, each list in its order.
namespace ReportRoles {

// The three lists the roles are searched in: the model's, or the page editor's references to them.
struct ReportLists
{
    ReportLists(const ElementList &header, const ElementList &body, const ElementList &footer)
        : header(&header), body(&body), footer(&footer)
    {
    }
    ReportLists(const ReportEditorState &state)
        : ReportLists(state.headerElements(), state.bodyElements(), state.footerElements())
    {
    }
    const ElementList *header;
    const ElementList *body;
    const ElementList *footer;
};

// The element holding the role; the last one found when several do.
const DraggableWidget *holder(const ReportLists &lists, int role);
// The first element of a role kind without a role, or null.
const DraggableWidget *firstEligible(const ReportLists &lists);

// Gives a role-kind element the title when nobody holds it, else the subtitle when nobody holds
// that, else leaves it. Its own role is not looked at: a title with no subtitle around becomes the
// subtitle.
void assignShowAppIfNeeded(const ReportLists &lists, ElementConfig &config);
// Takes role r from everyone and gives it to the first eligible element.
void resetShowApp(const ReportLists &lists, int role);
// Takes role r from everyone; with newShowApp, the first eligible element gets that role.
void resetShowAppSubstitute(const ReportLists &lists, int role, std::optional<int> newShowApp = {});

} // namespace ReportRoles

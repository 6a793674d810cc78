/*
 * Finds, gives and takes the two form roles by reading and writing the showApp value in the
 * element settings; no separate record of a holder is kept. The searches and the resets share one
 * walk through header, body and footer, so that order alone decides which element inherits a role.
 */
#include "report_editor_roles.h"

#include <array>

namespace ReportRoles {

namespace {

std::array<const ElementList *, 3> documentOrder(const ReportLists &lists)
{
    return {lists.header, lists.body, lists.footer};
}

} // namespace

const DraggableWidget *holder(const ReportLists &lists, int role)
{
    // The walk does not stop at a match, so a later holder replaces an earlier one.
    const DraggableWidget *found = nullptr;
    for (const ElementList *list : documentOrder(lists)) {
        for (const DraggableWidget &element : *list) {
            if (element.config()->showApp == role)
                found = &element;
        }
    }
    return found;
}

const DraggableWidget *firstEligible(const ReportLists &lists)
{
    for (const ElementList *list : documentOrder(lists)) {
        for (const DraggableWidget &element : *list) {
            if (ElementKind::isRoleKind(element.config()->type) && element.config()->showApp == 0)
                return &element;
        }
    }
    return nullptr;
}

void assignShowAppIfNeeded(const ReportLists &lists, ElementConfig &config)
{
    if (!ElementKind::isRoleKind(config.type))
        return;
    if (!holder(lists, 1))
        config.showApp = 1;
    else if (!holder(lists, 2))
        config.showApp = 2;
}

void resetShowAppSubstitute(const ReportLists &lists, int role, std::optional<int> newShowApp)
{
    for (const ElementList *list : documentOrder(lists)) {
        for (const DraggableWidget &element : *list) {
            if (element.config()->showApp == role)
                element.config()->showApp = 0;
        }
    }
    // Clearing comes first, so the former holder is eligible again: with role 1 on the first
    // role-kind element, resetShowApp(lists, 1) gives it straight back to that element.
    if (newShowApp) {
        if (const DraggableWidget *next = firstEligible(lists))
            next->config()->showApp = *newShowApp;
    }
}

void resetShowApp(const ReportLists &lists, int role)
{
    resetShowAppSubstitute(lists, role, role);
}

} // namespace ReportRoles

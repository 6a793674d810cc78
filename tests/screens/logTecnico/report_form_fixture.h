#pragma once

#include "screens/logTecnico/services/pdf_generator_service.h"

#include <gtest/gtest.h>

// The PDF of a form whose body fills `pages` pages, one title a page ("Página 1", "Página 2", ...);
// the body is 699.26 high without header and footer.
inline QByteArray reportFormOf(int pages)
{
    ElementList body;
    for (int i = 0; i < pages; ++i) {
        auto config = std::make_shared<ElementConfig>();
        config->type = ElementKind::titleLay;
        config->name = QStringLiteral("Página %1").arg(i + 1);
        body << DraggableWidget({0, 700.0 * i}, {300, 40}, [] {}, config, config->name, 0xE262, {300, 40});
    }
    auto future = PDFGeneratorService::generatePdfPreview({}, body, {}, 453, 699, 141, 141, 1);
    EXPECT_TRUE(future.isFinished() && !future.hasError());
    return future.value();
}

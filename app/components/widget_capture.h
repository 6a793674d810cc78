#pragma once

#include <qv/async.h>

#include <QByteArray>

#include <optional>

class QWidget;

// A PNG picture of view as it is drawn, children included, at one image pixel per logical pixel.
// Never fails: a missing or empty view prints "Erro ao capturar widget: " and the reason on the
// console and completes with nothing, which saveWidgetAsImage takes as "nothing to save".
qv::Future<std::optional<QByteArray>> captureWidgetAsByteData(QWidget *view);

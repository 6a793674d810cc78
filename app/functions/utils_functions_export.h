#pragma once

#include "functions/utils_functions_table.h"

#include <qv/async.h>
#include <qv/value.h>

#include <QIODevice>
#include <QList>
#include <QString>

#include <functional>

// Spreadsheet and PDF exports of the register tables. Both ask for the target through
// SaveFileDialog, write off the UI thread with progress, and complete once the file is written or
// the dialog was cancelled. A failed write is shown to the user and fails the completion.

// One sheet named sheetName in a workbook suggested as fileName + ".xlsx". Every cell is a text
// cell, numbers included, so nothing in the rows is ever taken as a formula. The actions column is
// left out.
qv::VoidFuture convertJsonToExcel(const QList<DisplayRow> &rows, const QString &sheetName, const QString &fileName);

// An A4 landscape table headed by title on every page, with "Página n de N" at the foot; suggested
// as title + ".pdf". The actions column stays as an empty column.
qv::VoidFuture convertJsonToPdf(const QList<DisplayRow> &rows, const QString &title);

// Whether a row entry holds the row's action buttons rather than data.
bool isActionsCell(const QString &key);

using ExportProgress = std::function<void(qint64 done, qint64 total)>;

// The document writers behind the exports; any thread. They throw qv::Error on failure.
void writeExcelWorkbook(QIODevice &out, const QList<DisplayRow> &rows, const QString &sheetName,
                        const ExportProgress &progress = {});
void writePdfTable(QIODevice &out, const QList<DisplayRow> &rows, const QString &title,
                   const ExportProgress &progress = {});

// The sheet name the workbook can hold: characters Excel refuses become "_", at most 31 characters,
// never empty.
QString excelSheetName(const QString &name);

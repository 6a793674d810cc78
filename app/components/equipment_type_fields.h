#pragma once

#include "components/text_controller.h"

#include <qv/async.h>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class CustomForm;
class CustomSelectList;
class SuggestionBox;

// The views the equipment form and the preventive-model form share for an equipment's type, brand
// and model.

// The type entry: the chosen type's name (the part of "<id>;<name>" after ";") over "Tipo de equip.";
// a click opens the type picker, a pick sends "<id>;<name>" to `onSelectValue`.
CustomSelectList *makeEquipmentTypeSelect(const QStringList &labels, const QStringList &ids, const QString &typeText,
                                          std::function<void(const QString &)> onSelectValue, QWidget *parent);

// The type picker: "Filtrar Tipo de equip." over a searchable list of the type names and a "Sair"
// button, 0.4 of the window's width from 820 up and 0.9 below. Completes with [id, name] of the
// picked type, or an empty list when left with "Sair".
qv::Future<QStringList> openEquipmentTypePicker(QWidget *context, const QStringList &labels, const QStringList &ids);

// A text field with suggestions under it (brand, model): while the text is not empty, the entries
// of the current list that contain it, ignoring case, in list order, in a box 0.3 of the window's
// width wide. A clicked suggestion becomes the text and is reported to `onSuggestionTapped`; typed
// text only edits the controller.
class SuggestionTextField : public QWidget
{
    Q_OBJECT
public:
    SuggestionTextField(const QString &label, TextControllerPtr controller,
                        std::function<void(const QString &)> onSuggestionTapped = {}, QWidget *parent = nullptr);

    void setSuggestionList(const QStringList &list);
    QStringList suggestionList() const { return m_list; }
    // What the box offers for the current text.
    QStringList suggestions() const;
    CustomForm *form() const { return m_form; }
    SuggestionBox *suggestionBox() const { return m_box; }

private:
    QStringList m_list;
    CustomForm *m_form;
    SuggestionBox *m_box;
};

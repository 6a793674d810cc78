#pragma once

#include "components/custom_elements_ui_dialogs.h"
#include "components/custom_elements_ui_forms.h"

#include <qv/async.h>
#include <qv/value.h>

#include <functional>

class QLabel;

// One row per weekday of a work-regime form: the day, then a start ("Início") and an end ("Fim")
// field. The RegisterFormSpec's even entries describe the days; the controller at n holds the day's start and
// the one at n + 1 its end.
QList<QWidget *> buildRegTrabFormWidget(const RegisterFormSpec &spec, const TextControllerList &controllers);

// The work-regime dialog. "Salvar" requires every day to be filled on both sides or left empty;
// otherwise it shows "O início e fim deve ser preenchido." and stays open. A good save sends
// ["updateRegTrab", {day key: "start-end", ...}] to onResult.
class RegisterRegTrabDialog : public CardDialog
{
    Q_OBJECT
public:
    RegisterRegTrabDialog(QWidget *context, const QList<QWidget *> &rows, const FormKey &formKey, bool scrollbars,
                          const TextControllerList &controllers, const RegisterFormSpec &spec,
                          std::function<void(const qv::ValueList &)> onResult);

    bool isIncomplete() const { return m_incomplete; }
    QLabel *incompleteMessage() const { return m_message; }
    void save();

private:
    TextControllerList m_controllers;
    RegisterFormSpec m_spec;
    std::function<void(const qv::ValueList &)> m_onResult;
    bool m_incomplete = false;
    QLabel *m_message = nullptr;
    QWidget *m_messageHolder = nullptr;
};

// Opens the work-regime dialog; completes with the days filled on both sides (the day's key to
// "start-end"), or an empty map when the user left with "Voltar".
qv::Future<qv::RecordMap> showRegisterRegTrab(QWidget *context, const QList<QWidget *> &rows, const FormKey &formKey,
                                              bool scrollbars, const TextControllerList &controllers,
                                              const RegisterFormSpec &spec);

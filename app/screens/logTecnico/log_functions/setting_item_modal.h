#pragma once

#include "screens/logTecnico/models/draggable_widget.h"

#include <qv/value.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "components/custom_elements_ui_dialogs.h"
class ColumnTableManager;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QVariantAnimation;

// A trash icon in a circle that greys in while the pointer is over it.
class HoverableTrashIcon : public QWidget
{
    Q_OBJECT
public:
    explicit HoverableTrashIcon(std::function<void()> onTap, QWidget *parent = nullptr);
    bool isHovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_onTap;
    bool m_hovered = false;
    double m_fill = 0;
    QVariantAnimation *m_animation = nullptr;
};

// The settings of one element of the report page, in a dialog over the page editor: its name (or
// paragraph), the switches of its kind, the picture of an image, the kind of a global field and its
// lists. The name, switches and picture are the dialog's copies, applied by "Salvar" only; the kind
// choice and the list editors change the element's own settings at once.
class SettingItemFormModal : public QWidget
{
    Q_OBJECT
public:
    // name, horizontal, required, resSend, isQr, list, centerAlign, section, subT, value, limit.
    using SaveCallback = std::function<void(const QString &, bool, bool, bool, bool, const qv::RecordMap &, bool, bool,
                                            bool, const QString &, bool)>;
    using ResetShowAppCallback = std::function<void(int role)>;
    using AssignShowAppCallback = std::function<void(const DraggableWidget &element)>;
    // Asks for the picture file; nothing when the user cancelled.
    using ImagePicker = std::function<std::optional<QString>(QWidget *parent)>;

    // Opens the dialog over the application's window and returns at once; a click outside closes it.
    static SettingItemFormModal *show(QWidget *context, const DraggableWidget &element, SaveCallback onSave,
                                      ResetShowAppCallback onResetShowApp, AssignShowAppCallback onAssignShowApp);
    using QWidget::show;

    // The file dialog in use (the window system's by default); tests put their own.
    static void setImagePicker(ImagePicker picker);
    // Pictures above this size are refused.
    static constexpr qint64 kMaxImageBytes = 5 * 1024 * 1024;

    const DraggableWidget &element() const { return m_element; }
    CardDialog *dialog() const { return m_dialog; }
    bool isLoading() const { return m_isLoading; }
    std::optional<int> globalListLimit() const { return m_globalListLimit; }
    std::optional<QString> imageValue() const { return m_value; }

    void loadImage();
    // Reads a picture file into the dialog's value; the reason when it is refused.
    QString loadImageFile(const QString &path);

    // The list editors, on the element's own `list`.
    void addOption(const QString &text);
    void deleteOption(const QString &key);
    void editOption(const QString &key, const QString &text);
    void addSignature(const QString &typed);
    void editSignature(const QString &key, const QString &typed);
    void deleteSignature(const QString &key);
    void deleteColumn(const QString &key);
    // Moves the entry at `from` to `to`, `to` counted before the entry is taken out.
    void moveEntry(int from, int to);

private:
    SettingItemFormModal(const DraggableWidget &element, SaveCallback onSave, ResetShowAppCallback onResetShowApp,
                         AssignShowAppCallback onAssignShowApp, QWidget *parent);

    void _fetchGlobalListLimit();
    void rebuild();
    QWidget *_configModalHeader();
    QWidget *_configModalBody();
    QWidget *_configModalFooter();
    QWidget *_buildSwitchTile(const QString &label, const QString &name, bool &field, QWidget *parent);
    QWidget *buildRadioButtonSection(QWidget *parent);
    QWidget *buildImageSection(QWidget *parent);
    QWidget *_buildOptionsSection(bool readOnly, QWidget *parent);
    QWidget *_buildOptionsSectionForSignature(QWidget *parent);
    QWidget *_buildTableColumnsSection(QWidget *parent);
    QWidget *addInput(QString &text, const std::function<void()> &onAdd, bool readOnly, QWidget *parent);
    void chooseKind(const QString &kind);
    void save();

    DraggableWidget m_element;
    SaveCallback m_onSave;
    ResetShowAppCallback m_onResetShowApp;
    AssignShowAppCallback m_onAssignShowApp;

    ColumnTableManager *m_columnManager = nullptr;
    QString m_name;
    QString m_newOption;
    QString m_newSignature;
    int m_listScroll = 0;
    bool m_horizontal = false;
    bool m_required = false;
    bool m_resSend = false;
    bool m_centerAlign = false;
    bool m_section = false;
    bool m_subT = false;
    bool m_isQr = false;
    bool m_focusAddInput = false;
    bool m_limit = false;
    std::optional<int> m_globalListLimit;
    bool m_isLoading = true;
    std::optional<QString> m_value;
    QString m_imageError;

    QPointer<CardDialog> m_dialog;
    QVBoxLayout *m_column = nullptr;
    QPointer<QWidget> m_content;
    QPointer<QLineEdit> m_nameField;
    QPointer<QLabel> m_nameError;
};

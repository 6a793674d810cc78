#pragma once

#include "components/custom_elements_ui_loading.h"
#include "components/custom_map.h"
#include "functions/database_read_default_fence.h"
#include "screens/settingScreens/setting_admin_page.h"

#include <QHash>

class QLabel;
class QProgressBar;

// The notice over the window while a fence's re-tagging runs: how many records have been read, then
// how many changes of how many are written. It closes with the run, never at the user's wish.
class FenceProgressNotice : public LoadingNotice
{
    Q_OBJECT
public:
    static FenceProgressNotice *open(QWidget *context);
    void report(const FenceProgress &progress);

    QString progressText() const;
    QProgressBar *bar() const { return m_bar; }

private:
    explicit FenceProgressNotice(QWidget *context);

    QLabel *m_progress = nullptr;
    QProgressBar *m_bar = nullptr;
};

// The geofence registry (page 100.12): the customer's active fences on a map and in a list. A new
// fence starts from a drawing on the map and a form (type, name, description, start date); saving
// tags the log records inside it from its start on. An edit of the type, the name or the start
// date re-tags the fence's records; removing a fence takes its tags away, then the fence.
class SettingFence : public RegistryPage
{
    Q_OBJECT
public:
    // `tiles` null: the installation's tile servers.
    SettingFence(bool isWide, const QString &customerKey, const QString &searchQuery, QWidget *parent = nullptr,
                 TileProvider *tiles = nullptr);

    static RegistryPageSpec pageSpec();
    CustomMapFence *map() const { return m_map; }
    int fenceViewMode() const { return m_fenceViewMode; }

protected:
    void startRead() override;
    void openEntryForm(const DisplayRow *row, const QString &dataID) override;
    qv::VoidFuture saveEntry(const qv::RecordMap &formResult) override;
    qv::VoidFuture deleteEntry(const QString &rowKey) override;
    DeleteConfirmation deleteConfirmation(const QString &name) const override;

private:
    // The map's commands: a fence view change, or a finished draft to make a fence of.
    qv::VoidFuture onMapEvent(const MapEventMessage &message);
    qv::VoidFuture saveDrawnFence(const qv::ValueList &points);
    void showFences(const QList<qv::RecordMap> &records);
    void redrawMap();
    // Runs a re-tagging under the progress notice. A failure closes the notice and says why, with
    // the offer to run it again; the result fails when the user gives up.
    qv::VoidFuture runRetagging(std::function<qv::VoidFuture(FenceProgressCallback)> run);
    void retryRetagging(std::shared_ptr<std::function<qv::VoidFuture(FenceProgressCallback)>> run,
                        qv::VoidPromise done);

    CustomMapFence *m_map = nullptr;
    int m_fenceViewMode = 0;
    // The fence documents of the last emission, by key, each carrying its key under "key".
    qv::RecordMap m_fences;
};

// Tells the user the start date of a fence does not read as a date.
void showInvalidFenceDate(QWidget *context);

#pragma once

#include <qv/async.h>
#include <qv/value.h>

#include <QString>
#include <QStringList>

// What every registry's save and delete share: entries written field for field below their node
// and its mirror (the node's name followed by "Upd", written for consumers outside the console and
// never read), new entries keyed by push keys, and deactivation in place of removal. Paths are
// below customer/<bid>/.

// The mirror node of a registry node ("family" -> "familyUpd").
QString registryMirrorNode(const QString &node);

// The update that writes each field of the entry below <node>/<id> and below the mirror's <id>, in
// that order.
qv::RecordMap registryEntryUpdate(const QString &customerKey, const QString &node, const QString &id,
                                  const qv::RecordMap &fields);
// The update that deactivates an entry: `active` false at both places, nothing removed.
qv::RecordMap registrySoftDeleteUpdate(const QString &customerKey, const QString &node, const QString &id);

// Applies an update after checking that the customer key and the entry id each name one node;
// fails with the store's error when the store refuses it.
qv::VoidFuture applyRegistryUpdate(const QString &customerKey, const QString &id, const qv::RecordMap &update);

// The entry's id: the form's dataID, or a new push key of the node when that is empty.
QString registryEntryId(const QString &customerKey, const QString &node, const QString &dataID);

// The items of a list field as the register form returns it: the elements of a JSON array text,
// or (an edit whose list was left untouched still holds the stored text) the text's parts at ";"
// without the last.
QStringList registryListItems(const QString &formValue);
// The stored form of a list: every item followed by ";".
QString registryListText(const QStringList &items);

// Saves a registry whose entries are a name and a list (equipment types, global lists): `active`
// true, `name` from the form's name label, `list` from its list label.
qv::RecordMap namedListUpdate(const QString &customerKey, const QString &node, const QString &id,
                              const qv::RecordMap &formResult, const QString &nameLabel, const QString &listLabel);
qv::VoidFuture namedListSave(const QString &customerKey, const QString &node, const qv::RecordMap &formResult,
                             const QString &nameLabel, const QString &listLabel);
// Deactivates one entry of a registry node and its mirror.
qv::VoidFuture registrySoftDelete(const QString &customerKey, const QString &node, const QString &id);

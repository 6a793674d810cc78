/*
 * Describes how one tree of values became another as a tagged CBOR change, and makes such a change
 * on the value the receiver holds. The describing side walks both trees together and yields
 * nothing when they are equal, a change, or the whole new value where a change would save nothing.
 * A change is relative to the value it was worked out from, so changes must be made on that same
 * base and in order. Query answers use the same format, seen as a map from path to document; the
 * followed answer makes changes on its document list through a path index.
 */
#include "qv/cloud/remote/tree_changes.h"

#include "qv/cloud/remote/protocol.h"

#include <QCborArray>

#include <algorithm>
#include <bit>
#include <vector>

namespace qv::cloud::remote {

namespace {

// The kind is the first item of a change and fixes the rest. A map's change is [0, removed keys,
// changed pairs, placed pairs], a list's is [1, new size, changed pairs]. Both sides read these
// numbers, so they cannot be altered on one side alone.
constexpr qint64 kMapChange = 0;
constexpr qint64 kListChange = 1;

// Comparing bits and not values makes a NaN equal to the same NaN, so it is not told again and
// again, and tells 0.0 from -0.0, which == would take for equal.
bool sameBits(double a, double b)
{
    return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b);
}

QCborValue tagged(QCborArray parts)
{
    return QCborValue(QCborTag(kTagTreeChange), QCborValue(std::move(parts)));
}

bool isChange(const QCborValue &change)
{
    return change.isTag() && quint64(change.tag()) == kTagTreeChange;
}

// The members of the new order (by their index there) that keep the order they had: the longest
// run of old indexes that increases, so that as few members as can be are placed.
std::vector<bool> keptInOrder(const std::vector<qsizetype> &oldIndexes)
{
    // For old indexes [2, 0, 1] the longest increasing run is 0, 1, so the result is [false, true,
    // true] and just the first member has to be placed. A new member has old index -1 and is not
    // kept, which is what makes the caller place it.
    const qsizetype n = qsizetype(oldIndexes.size());
    std::vector<bool> kept(size_t(n), false);
    // Sorted indexes mean the members that remain kept their order, as in [0, 2] after member 1
    // went. A -1 sorts first, so new members at the front pass here too and stay unkept; a new
    // member at the end, as in [0, 1, -1], takes the search below.
    if (std::is_sorted(oldIndexes.begin(), oldIndexes.end())) {
        for (qsizetype i = 0; i < n; ++i)
            kept[size_t(i)] = oldIndexes[size_t(i)] >= 0;
        return kept;
    }
    // Patience sorting over the members the old value held (old index >= 0; the indexes differ).
    std::vector<qsizetype> tails;    // the position of the last member of the best run of each length
    std::vector<qsizetype> previous(size_t(n), -1);
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype v = oldIndexes[size_t(i)];
        if (v < 0)
            continue;
        // Finds the shortest run whose last old index is not below v. Replacing that end with v
        // leaves the run as long but easier to extend; past the last run, v makes a longer one.
        // The old indexes at the tails increase, which the binary search relies on.
        const auto at = std::lower_bound(tails.begin(), tails.end(), v,
                                         [&](qsizetype pos, qsizetype value) { return oldIndexes[size_t(pos)] < value; });
        if (at != tails.begin())
            previous[size_t(i)] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    // Walks back from the end of the longest run. The tails alone would not do, since they may
    // belong to different runs; the links in previous hold one real run. With no old member at all
    // the walk does not start.
    for (qsizetype i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[size_t(i)])
        kept[size_t(i)] = true;
    return kept;
}

// Keys are compared by position as well as by content, so two maps with the same members in
// another order still give a change. The parts are built in the order the receiver makes them:
// removals, then changes, then places.
std::optional<QCborValue> mapChange(const Value &before, const Value &after)
{
    const RecordMap &b = before.toMap();
    const RecordMap &a = after.toMap();
    // Both values giving the same container object means nothing changed, which spares the walk
    // over its members.
    if (&a == &b)
        return std::nullopt;
    QCborArray removed, changed, placed;
    for (const auto &entry : b) {
        if (!a.contains(entry.key))
            removed.append(encodeValue(Value(entry.key)));
    }
    std::vector<qsizetype> oldIndexes(size_t(a.size()));
    for (qsizetype i = 0; i < a.size(); ++i) {
        const qsizetype old = b.indexOf(a.keyAt(i));
        oldIndexes[size_t(i)] = old;
        // A new key carries its whole value, while a key held before carries what treeChange
        // tells, which may itself be a change. The receiver refuses a nested change for a key it
        // does not hold.
        if (old < 0) {
            changed.append(encodeValue(Value(a.keyAt(i))));
            changed.append(encodeValue(a.valueAt(i)));
        } else if (std::optional<QCborValue> c = treeChange(b.valueAt(old), a.valueAt(i))) {
            changed.append(encodeValue(Value(a.keyAt(i))));
            changed.append(std::move(*c));
        }
    }
    const std::vector<bool> kept = keptInOrder(oldIndexes);
    // Going up through the new indexes gives the places in strictly ascending order, which place()
    // demands.
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!kept[size_t(i)]) {
            placed.append(encodeValue(Value(a.keyAt(i))));
            placed.append(i);
        }
    }
    // A new key counts twice, once as changed and once as placed. Going from {a} to {a, b} gives 2
    // against 2 members, so the whole map is sent; from {a, b, c} to {a, b, c, d} it gives 2
    // against 4, so the change is sent. An emptied map is always sent whole.
    const qsizetype told = removed.size() + changed.size() / 2 + placed.size() / 2;
    if (told == 0)
        return std::nullopt;
    // A change that names every member tells no less than the value.
    if (told >= a.size())
        return encodeValue(after);
    return tagged(QCborArray{kMapChange, removed, changed, placed});
}

// Items are compared index by index, with no search for items that shifted. Inserting at the front
// of [1, 2, 3] therefore changes each index and sends the list whole, while appending 4 sends one
// pair and the size 4.
std::optional<QCborValue> listChange(const Value &before, const Value &after)
{
    const ValueList &b = before.toList();
    const ValueList &a = after.toList();
    if (&a == &b)
        return std::nullopt;
    QCborArray changed;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (i >= b.size()) {
            changed.append(i);
            changed.append(encodeValue(a.at(i)));
        } else if (std::optional<QCborValue> c = treeChange(b.at(i), a.at(i))) {
            changed.append(i);
            changed.append(std::move(*c));
        }
    }
    // A list that was only shortened has no changed items, so the size has to be compared too; the
    // change then carries the new size and an empty list of pairs.
    if (changed.isEmpty() && a.size() == b.size())
        return std::nullopt;
    if (changed.size() / 2 >= a.size())
        return encodeValue(after);
    return tagged(QCborArray{kListChange, a.size(), changed});
}

QString keyOf(const QCborValue &key)
{
    const Value v = decodeValue(key);
    if (!v.isString())
        throw protocolError(QStringLiteral("a tree change names a key that is not a text"));
    return v.toString();
}

// Accepts 0 up to below - 1, so callers can index with the result directly; with below at 0 each
// index is refused.
qsizetype indexOf(const QCborValue &index, qsizetype below)
{
    if (!index.isInteger() || index.toInteger() < 0 || index.toInteger() >= below)
        throw protocolError(QStringLiteral("a tree change gives an index out of its range"));
    return qsizetype(index.toInteger());
}

// Pairs lie flat as [first, second, first, second], and the even length checked here lets callers
// step by two and read i + 1 without a check of their own.
QCborArray pairsOf(const QCborValue &value)
{
    if (!value.isArray() || value.toArray().size() % 2 != 0)
        throw protocolError(QStringLiteral("a tree change's list of pairs is malformed"));
    return value.toArray();
}

void apply(Value &target, const QCborValue &change, int depth);

// Moves the placed members to their indexes; the others keep their order around them. The
// members from index `had` on were added by the change and must all be placed.
void place(RecordMap &map, const QCborArray &placed, qsizetype had)
{
    struct Placed
    {
        qsizetype at;
        QString key;
        Value value;
    };
    QList<Placed> moved;
    moved.reserve(placed.size() / 2);
    std::vector<bool> taken(size_t(map.size()), false);
    for (qsizetype i = 0; i < placed.size(); i += 2) {
        const QString key = keyOf(placed.at(i));
        const qsizetype at = indexOf(placed.at(i + 1), map.size());
        const qsizetype from = map.indexOf(key);
        // Each key must exist and be placed once, and the places must strictly ascend. With
        // indexes below the map's size this means that every placed member gets its slot in the
        // loop below.
        if (from < 0 || taken[size_t(from)] || (!moved.isEmpty() && at <= moved.last().at))
            throw protocolError(QStringLiteral("a tree change places its members out of order"));
        taken[size_t(from)] = true;
        moved.append({at, key, map.valueAt(from)});
    }
    for (qsizetype i = had; i < map.size(); ++i) {
        if (!taken[size_t(i)])
            throw protocolError(QStringLiteral("a tree change adds a key without its place"));
    }
    // Placing c at 0 in {a, b, c} puts c in slot 0, then a and b fill slots 1 and 2 in their old
    // order. The free slots are exactly as many as the members not taken, so from cannot run past
    // the end while skipping.
    RecordMap out;
    out.reserve(map.size());
    qsizetype next = 0;
    qsizetype from = 0;
    for (qsizetype i = 0; i < map.size(); ++i) {
        if (next < moved.size() && moved.at(next).at == i) {
            out.insert(moved.at(next).key, std::move(moved[next].value));
            ++next;
            continue;
        }
        while (taken[size_t(from)])
            ++from;
        out.insert(map.keyAt(from), map.valueAt(from));
        ++from;
    }
    map = std::move(out);
}

// Removals come first, so a key both removed and named as changed counts as new and needs a whole
// value and a place. A throw can leave the target partly changed, so callers must pass a value
// they are ready to drop.
void applyToMap(Value &target, const QCborArray &parts, int depth)
{
    if (parts.size() != 4 || !target.isMap())
        throw protocolError(QStringLiteral("a tree change of a map does not fit the value it changes"));
    RecordMap &map = target.asMap();
    if (!parts.at(1).isArray())
        throw protocolError(QStringLiteral("a tree change's removed keys are not a list"));
    for (const QCborValue &key : parts.at(1).toArray()) {
        if (!map.remove(keyOf(key)))
            throw protocolError(QStringLiteral("a tree change removes a key the value does not hold"));
    }
    const QCborArray changed = pairsOf(parts.at(2));
    qsizetype added = 0;
    for (qsizetype i = 0; i < changed.size(); i += 2) {
        const QString key = keyOf(changed.at(i));
        const QCborValue change = changed.at(i + 1);
        // A key named twice is new just the first time; the second time it is found and changed,
        // so added still counts distinct keys.
        if (const qsizetype at = map.indexOf(key); at >= 0) {
            apply(map.valueAt(at), change, depth + 1);
        } else {
            if (isChange(change))
                throw protocolError(QStringLiteral("a tree change changes a key the value does not hold"));
            map.insert(key, decodeValue(change));
            ++added;
        }
    }
    // The new keys stand at the end until placed: each must be.
    const qsizetype had = map.size() - added;
    const QCborArray placed = pairsOf(parts.at(3));
    if (!placed.isEmpty())
        place(map, placed, had);
    else if (added > 0)
        throw protocolError(QStringLiteral("a tree change adds a key without its place"));
}

void applyToList(Value &target, const QCborArray &parts, int depth)
{
    if (parts.size() != 3 || !target.isList() || !parts.at(1).isInteger() || parts.at(1).toInteger() < 0)
        throw protocolError(QStringLiteral("a tree change of a list does not fit the value it changes"));
    ValueList &list = target.asList();
    const qsizetype had = list.size();
    const qsizetype size = qsizetype(parts.at(1).toInteger());
    // The bound is checked before resize, which would allocate for whatever number the message
    // gives.
    if (size > kMaxFrameBytes)
        throw protocolError(QStringLiteral("a tree change makes a list longer than a message can be"));
    // Shrinking drops the tail at once, and growing fills it with placeholder items that the pairs
    // below must replace.
    list.resize(size);
    const QCborArray changed = pairsOf(parts.at(2));
    qsizetype last = -1;
    qsizetype added = 0;
    for (qsizetype i = 0; i < changed.size(); i += 2) {
        const qsizetype at = indexOf(changed.at(i), size);
        if (at <= last)
            throw protocolError(QStringLiteral("a tree change gives a list's items out of order"));
        last = at;
        if (at >= had) {
            if (isChange(changed.at(i + 1)))
                throw protocolError(QStringLiteral("a tree change changes an item the list does not hold"));
            ++added;
        }
        apply(list[at], changed.at(i + 1), depth + 1);
    }
    // The indexes strictly ascend, so added counts distinct new items. Growing from 2 to 5 needs
    // indexes 2, 3 and 4 all named; otherwise a placeholder would stay in the list.
    if (size > had && added != size - had)
        throw protocolError(QStringLiteral("a tree change lengthens a list without its new items"));
}

// An untagged item is a whole value and replaces the target whatever its type; a tagged one is
// made on what the target holds. Only nested changes count towards the depth limit, which bounds
// the recursion through applyToMap and applyToList.
void apply(Value &target, const QCborValue &change, int depth)
{
    if (!isChange(change)) {
        target = decodeValue(change);
        return;
    }
    if (depth > kMaxDepth)
        throw protocolError(QStringLiteral("a tree change nested deeper than %1 levels").arg(kMaxDepth));
    const QCborValue inner = change.taggedValue();
    const QCborArray parts = inner.toArray();
    if (!inner.isArray() || parts.isEmpty() || !parts.at(0).isInteger())
        throw protocolError(QStringLiteral("a tree change is malformed"));
    switch (parts.at(0).toInteger()) {
    case kMapChange:
        applyToMap(target, parts, depth);
        return;
    case kListChange:
        applyToList(target, parts, depth);
        return;
    default:
        throw protocolError(QStringLiteral("a tree change of an unknown kind"));
    }
}

// The keys of a document once it is turned into a map. They travel inside a query's change, so
// documentValue and documentOf, and both ends of the connection, have to agree on them.
const QString kDocId = QStringLiteral("i");
const QString kDocExists = QStringLiteral("x");
const QString kDocData = QStringLiteral("d");

// The path is left out because it is the key the document stands under in the query's map;
// documentOf gets it back from that key.
Value documentValue(const DocumentSnapshot &doc)
{
    return Value(RecordMap{{kDocId, doc.id}, {kDocExists, doc.exists}, {kDocData, Value(doc.data)}});
}

// A change can alter or remove any of the three members, so the result is checked again here
// before it becomes a document. Exactly three members are accepted, so an additional one is
// refused too.
DocumentSnapshot documentOf(const QString &path, const Value &doc)
{
    if (!doc.isMap() || doc.size() != 3 || !doc[kDocId].isString() || !doc[kDocExists].isBool() || !doc[kDocData].isMap())
        throw protocolError(QStringLiteral("a query's change leaves a malformed document"));
    return DocumentSnapshot{doc[kDocId].toString(), path, doc[kDocExists].toBool(), doc[kDocData].toMap()};
}

// A query's documents as one map keyed by their paths; none when two share a path.
std::optional<Value> keyedDocuments(const QuerySnapshot &snapshot)
{
    RecordMap keyed;
    keyed.reserve(snapshot.docs.size());
    for (const DocumentSnapshot &doc : snapshot.docs) {
        if (keyed.contains(doc.path))
            return std::nullopt;
        keyed.insert(doc.path, documentValue(doc));
    }
    return Value(std::move(keyed));
}

} // namespace

bool sameValue(const Value &a, const Value &b)
{
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Value::Type::Null:
    case Value::Type::FieldDelete:
        return true;
    case Value::Type::Bool:
        return a.toBool() == b.toBool();
    case Value::Type::Int:
        return a.toInt() == b.toInt();
    case Value::Type::Double:
        return sameBits(a.toDouble(), b.toDouble());
    case Value::Type::String:
        return a.toString() == b.toString();
    case Value::Type::GeoPoint:
        return sameBits(a.toGeoPoint().latitude, b.toGeoPoint().latitude)
               && sameBits(a.toGeoPoint().longitude, b.toGeoPoint().longitude);
    case Value::Type::List: {
        const ValueList &x = a.toList(), &y = b.toList();
        if (&x == &y)
            return true;
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameValue(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case Value::Type::Map: {
        const RecordMap &x = a.toMap(), &y = b.toMap();
        if (&x == &y)
            return true;
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (x.keyAt(i) != y.keyAt(i) || !sameValue(x.valueAt(i), y.valueAt(i)))
                return false;
        }
        return true;
    }
    }
    return false;
}

// Two maps or two lists are compared member by member; any other pair, including a map that became
// a list, is either the same or sent whole. No value means nothing to tell, which is not the same
// as a change to null.
std::optional<QCborValue> treeChange(const Value &before, const Value &after)
{
    if (before.isMap() && after.isMap())
        return mapChange(before, after);
    if (before.isList() && after.isList())
        return listChange(before, after);
    if (sameValue(before, after))
        return std::nullopt;
    return encodeValue(after);
}

// True for a map's change naming at most a quarter of its members: with 40 members up to 10 may be
// named. A new key counts twice, as changed and as placed. List changes and whole values give
// false.
bool namesFewMembers(const QCborValue &change, qsizetype members)
{
    // Below this many members, encoding the whole value to compare costs little.
    constexpr qsizetype kMany = 16;
    if (members < kMany || !isChange(change))
        return false;
    const QCborArray parts = change.taggedValue().toArray();
    if (parts.size() != 4 || parts.at(0).toInteger(-1) != kMapChange)
        return false;
    const qsizetype named = parts.at(1).toArray().size() + parts.at(2).toArray().size() / 2 + parts.at(3).toArray().size() / 2;
    return named <= members / 4;
}

// Looks at the first three bytes without parsing the rest, so true says what the body claims to be
// and not that it is well formed; applyTreeChange checks that.
bool isTreeChange(const QByteArray &body)
{
    // A change's first item is its tag: kTagTreeChange needs two bytes after the head (major
    // type 6, argument of 2 bytes).
    return body.size() >= 3 && uchar(body.at(0)) == 0xd9 && ((uchar(body.at(1)) << 8) | uchar(body.at(2))) == kTagTreeChange;
}

DataSnapshot applyTreeChange(const DataSnapshot &base, const QByteArray &body)
{
    const QCborValue change = readCbor(body);
    if (!isChange(change))
        throw protocolError(QStringLiteral("a tree change was expected"));
    // The change is made on next, so when apply throws halfway the partly changed value is dropped
    // and the base is not what gets returned.
    DataSnapshot next{base.key, base.path, base.value};
    apply(next.value, change, 0);
    return next;
}

} // namespace qv::cloud::remote

namespace qv::cloud::remote {

// Falls back to the whole answer when either side holds a path twice, since a map keyed by path
// could not hold both documents. No value means that the documents and their order are the same.
std::optional<QCborValue> queryChange(const QuerySnapshot &before, const QuerySnapshot &after)
{
    const std::optional<Value> from = keyedDocuments(before);
    const std::optional<Value> to = keyedDocuments(after);
    if (!from || !to)
        return encodeDocuments(after);
    // A change that would tell every document (the first ones, the last gone) is the answer whole.
    std::optional<QCborValue> change = treeChange(*from, *to);
    // An untagged result is the whole map keyed by path, which is a different shape from an
    // answer, so the documents are encoded as an answer instead.
    if (change && !change->isTag())
        return encodeDocuments(after);
    return change;
}

// Indexes the whole base for a single change. For a run of changes, one FollowedQuery kept between
// them carries its index on.
QuerySnapshot applyQueryChange(const QuerySnapshot &base, const QByteArray &body)
{
    FollowedQuery followed;
    followed.reset(base);
    followed.apply(body);
    return followed.answer();
}

// Takes a whole answer as the new base and indexes it by path. An answer holding a path twice is
// kept and can be read, but apply refuses changes to it; queryChange sends such answers whole.
void FollowedQuery::reset(QuerySnapshot answer)
{
    m_answer = std::move(answer);
    m_index.clear();
    m_index.reserve(m_answer.docs.size());
    m_pathTwice = false;
    for (qsizetype i = 0; i < m_answer.docs.size(); ++i) {
        m_index.insert(m_answer.docs.at(i).path, i);
        // Each new path grows the index by one, so after i + 1 documents a smaller size means that
        // a path came back.
        if (m_index.size() != i + 1)
            m_pathTwice = true;
    }
    m_has = true;
}

// After this, apply throws until reset gives a new base.
void FollowedQuery::clear()
{
    m_answer = QuerySnapshot();
    m_index.clear();
    m_has = false;
    m_pathTwice = false;
}

// The change is worked out whole against the answer as it stands (what goes, what each named
// document becomes, what comes, where the placed ones stand) and only then made, so that a change
// that does not fit leaves the answer as it was. Positions are of three kinds: a document's in
// the answer (`old`), in the answer without the removed documents and with the new ones at its end
// (`mid`, as the change's map reads once its removals and changes are made), and in the result.
void FollowedQuery::apply(const QByteArray &body)
{
    if (!m_has)
        throw protocolError(QStringLiteral("a query listener's change came before its first result"));
    const QCborValue change = readCbor(body);
    if (!isChange(change))
        throw protocolError(QStringLiteral("a query's change was expected"));
    if (m_pathTwice)
        throw protocolError(QStringLiteral("a query's change of an answer that holds a path twice"));
    const QCborArray parts = change.taggedValue().toArray();
    if (!change.taggedValue().isArray() || parts.size() != 4 || !parts.at(0).isInteger() || parts.at(0).toInteger() != kMapChange)
        throw protocolError(QStringLiteral("a tree change of a map does not fit the value it changes"));
    if (!parts.at(1).isArray())
        throw protocolError(QStringLiteral("a tree change's removed keys are not a list"));
    const QList<DocumentSnapshot> &docs = m_answer.docs;
    const qsizetype had = docs.size();

    // The documents removed, by their old positions (ascending).
    std::vector<qsizetype> removed;
    // An unknown key becomes -1, which sorting brings to the front, and a key given twice becomes
    // two equal neighbours; the check below catches both. isRemoved and midOf need the sorted
    // order as well.
    for (const QCborValue &key : parts.at(1).toArray())
        removed.push_back(m_index.value(keyOf(key), -1));
    std::sort(removed.begin(), removed.end());
    if ((!removed.empty() && removed.front() < 0) || std::adjacent_find(removed.begin(), removed.end()) != removed.end())
        throw protocolError(QStringLiteral("a tree change removes a key the value does not hold"));
    const auto isRemoved = [&](qsizetype old) { return std::binary_search(removed.begin(), removed.end(), old); };
    const qsizetype kept = had - qsizetype(removed.size());

    // The documents changed (by old position) and the new ones (in the order given, after the kept).
    QHash<qsizetype, DocumentSnapshot> changedDocs;
    QList<DocumentSnapshot> added;
    QHash<QString, qsizetype> addedIndex;
    const QCborArray changed = pairsOf(parts.at(2));
    for (qsizetype i = 0; i < changed.size(); i += 2) {
        const QString key = keyOf(changed.at(i));
        const QCborValue docChange = changed.at(i + 1);
        // A removed document no longer counts as held, so naming its path again adds a new
        // document, which needs a whole value and a place, just as in applyToMap.
        qsizetype old = m_index.value(key, -1);
        if (old >= 0 && isRemoved(old))
            old = -1;
        // A document named again is changed from its result so far, not from the one in the
        // answer. The null pointer marks the first change of an old document, which starts from
        // docs and is then stored in changedDocs.
        if (old >= 0 || addedIndex.contains(key)) {
            DocumentSnapshot *doc = old >= 0 ? (changedDocs.contains(old) ? &changedDocs[old] : nullptr)
                                             : &added[addedIndex.value(key)];
            Value value = documentValue(doc ? *doc : docs.at(old));
            // The qualified name is needed because the member function apply hides the free one.
            // The depth starts at 1 since a document lies one level inside the query's map.
            remote::apply(value, docChange, 1);
            DocumentSnapshot next = documentOf(key, value);
            if (doc)
                *doc = std::move(next);
            else
                changedDocs.insert(old, std::move(next));
        } else {
            if (isChange(docChange))
                throw protocolError(QStringLiteral("a tree change changes a key the value does not hold"));
            addedIndex.insert(key, added.size());
            added.append(documentOf(key, decodeValue(docChange)));
        }
    }
    const qsizetype size = kept + added.size();
    // Takes off the removed documents standing before old. With A, B, C, D and B removed, C goes
    // from old 2 to mid 1. It holds only for documents that remain: for a removed one it would
    // give the position of the next.
    const auto midOf = [&](qsizetype old) {
        return old - qsizetype(std::lower_bound(removed.begin(), removed.end(), old) - removed.begin());
    };

    // The placed documents: their mid positions, in the order of the places they take.
    struct Placed
    {
        qsizetype at;
        qsizetype mid;
    };
    std::vector<Placed> moved;
    std::vector<bool> taken;
    const QCborArray placed = pairsOf(parts.at(3));
    // taken stays empty when nothing is placed, which the later loops read as the order being
    // unchanged; any added document then fails the check for its place.
    if (!placed.isEmpty())
        taken.assign(size_t(size), false);
    for (qsizetype i = 0; i < placed.size(); i += 2) {
        const QString key = keyOf(placed.at(i));
        const qsizetype at = indexOf(placed.at(i + 1), size);
        qsizetype mid = -1;
        if (const qsizetype old = m_index.value(key, -1); old >= 0 && !isRemoved(old))
            mid = midOf(old);
        else if (addedIndex.contains(key))
            mid = kept + addedIndex.value(key);
        if (mid < 0 || taken[size_t(mid)] || (!moved.empty() && at <= moved.back().at))
            throw protocolError(QStringLiteral("a tree change places its members out of order"));
        taken[size_t(mid)] = true;
        moved.push_back({at, mid});
    }
    for (qsizetype mid = kept; mid < size; ++mid) {
        if (taken.empty() || !taken[size_t(mid)])
            throw protocolError(QStringLiteral("a tree change adds a key without its place"));
    }

    // The change fits: make it. Documents only changed stay where they were.
    const auto docAt = [&](qsizetype old) -> const DocumentSnapshot & {
        const auto c = changedDocs.constFind(old);
        return c != changedDocs.cend() ? *c : docs.at(old);
    };
    // With no document removed, added or moved, every position stands, so the index is left as it
    // is.
    if (removed.empty() && added.isEmpty() && moved.empty()) {
        QList<DocumentSnapshot> next = docs;
        for (auto c = changedDocs.begin(); c != changedDocs.end(); ++c)
            next[c.key()] = std::move(c.value());
        m_answer.docs = std::move(next);
        return;
    }
    // The reverse of midOf for the documents that remain: with B removed from A, B, C, D it holds
    // 0, 2, 3.
    std::vector<qsizetype> oldOfMid;
    oldOfMid.reserve(size_t(kept));
    for (qsizetype old = 0; old < had; ++old) {
        if (!isRemoved(old))
            oldOfMid.push_back(old);
    }
    std::vector<qsizetype> newOfMid(size_t(size), -1);
    QList<DocumentSnapshot> next;
    next.reserve(size);
    qsizetype nextMoved = 0;
    qsizetype from = 0;
    // Fills the result slot by slot and notes where each mid position ends up. With B removed, E
    // added and E placed at 0, the mid order A, C, D, E becomes E, A, C, D, and newOfMid is 1, 2,
    // 3, 0.
    for (qsizetype i = 0; i < size; ++i) {
        qsizetype mid;
        if (nextMoved < qsizetype(moved.size()) && moved[size_t(nextMoved)].at == i) {
            mid = moved[size_t(nextMoved++)].mid;
        } else {
            while (!taken.empty() && taken[size_t(from)])
                ++from;
            mid = from++;
        }
        newOfMid[size_t(mid)] = i;
        next.append(mid < kept ? docAt(oldOfMid[size_t(mid)]) : added.at(mid - kept));
    }
    // The order of these steps matters. Removed paths go first, as midOf has no valid answer for
    // them; then the remaining entries are translated; the added ones come last, because their
    // positions are already those of the result. A path removed and added again thus ends with its
    // new position.
    for (const qsizetype old : removed)
        m_index.remove(docs.at(old).path);
    for (auto entry = m_index.begin(); entry != m_index.end(); ++entry)
        entry.value() = newOfMid[size_t(midOf(entry.value()))];
    for (auto entry = addedIndex.cbegin(); entry != addedIndex.cend(); ++entry)
        m_index.insert(entry.key(), newOfMid[size_t(kept + entry.value())]);
    // Has to come last, since docs refers to this list and the steps above still read the old
    // documents through it.
    m_answer.docs = std::move(next);
}

} // namespace qv::cloud::remote

/*
 * Turns the text of a step script into a list of steps. parseScript goes line by line: splitWords
 * cuts the line into words, then parseStep picks the kind of step by the first word and checks the
 * rest. Names of keys, sources and modes become codes here, so a wrong name is found before
 * anything is played. The first bad line ends the parse; its reason comes back through the error
 * string and gets the origin and line number in front.
 */
#include "stepscript.h"
#include "simpackets.h"

#include <QFile>

namespace supsim {

namespace {

const int kDefaultExpectMs = 3000;

// Read in both directions, by keyFromName and keyName. Codes stay below 0x80, the long-press bit,
// and are never 0, which stands for an unknown key.
const struct {
    const char *name;
    quint8 code;
} kKeys[] = {{"stop", KeyStop}, {"play-pause", KeyPlayPause}, {"prev", KeyPrev}, {"next", KeyNext},
             {"mode", KeyMode}, {"select", KeySelect},        {"esc", KeyEsc}};

const struct {
    const char *name;
    int bits;
} kSources[] = {{"none", SrcNone}, {"usb", SrcUsbFront}, {"aoe", SrcAoe}, {"radio", SrcRadio}};

// The index is stored as the step's value, so the order must match AoeStat.
const char *const kAoeStats[] = {"stop", "ok", "fail", "over"};

bool fail(QString *error, const QString &why)
{
    *error = why;
    // The fixed result lets a check be written as "condition || fail(...)", which sets the error
    // only when the condition does not hold.
    return false;
}

// n counts the verb too, and the message takes it off again: "key" alone, with n = 2, "takes 1
// word(s) after it, got 0".
bool wantCount(const QStringList &w, int n, QString *error)
{
    if (w.size() == n)
        return true;
    return fail(error, QStringLiteral("\"%1\" takes %2 word(s) after it, got %3")
                           .arg(w.first()).arg(n - 1).arg(w.size() - 1));
}

bool parseStep(const QStringList &w, Step *s, QString *error)
{
    // Needs at least one word; parseScript does not pass blank lines on. After a failure the step
    // may be half filled and must not be used.
    const QString &verb = w.first();
    if (verb == QLatin1String("wait")) {
        s->kind = Step::Wait;
        if (!wantCount(w, 2, error))
            return false;
        s->value = parseDuration(w.at(1));
        // A wait of zero is accepted; only -1 means a bad word.
        return s->value >= 0 || fail(error, QStringLiteral("\"%1\" is not a duration (250ms, 2s)").arg(w.at(1)));
    }
    if (verb == QLatin1String("source")) {
        s->kind = Step::Source;
        if (!wantCount(w, 2, error))
            return false;
        for (const auto &src : kSources)
            if (w.at(1) == QLatin1String(src.name)) {
                s->value = src.bits;
                return true;
            }
        return fail(error, QStringLiteral("unknown source \"%1\" (usb, aoe, radio, none)").arg(w.at(1)));
    }
    if (verb == QLatin1String("key")) {
        s->kind = Step::Key;
        if (!wantCount(w, 2, error))
            return false;
        s->value = keyFromName(w.at(1));
        return s->value != 0 || fail(error, QStringLiteral("unknown key \"%1\"").arg(w.at(1)));
    }
    if (verb == QLatin1String("turn")) {
        s->kind = Step::Turn;
        if (!wantCount(w, 2, error))
            return false;
        bool ok = false;
        s->value = w.at(1).toInt(&ok);
        // Zero steps are refused, and the range is the one encoderPacket can carry, so a turn from
        // a script is not clamped later.
        return (ok && s->value >= -127 && s->value <= 127 && s->value != 0) ||
               fail(error, QStringLiteral("turn takes -127..127 steps, not \"%1\"").arg(w.at(1)));
    }
    if (verb == QLatin1String("expect")) {
        s->kind = Step::Expect;
        // Two shapes are allowed: "expect radio", or "expect radio within 3s" with exactly four
        // words.
        if (w.size() != 2 && !(w.size() == 4 && w.at(2) == QLatin1String("within")))
            return fail(error, QStringLiteral("expect takes a mode and optionally \"within <duration>\""));
        s->value = modeFromName(w.at(1));
        if (s->value < 0)
            return fail(error, QStringLiteral("unknown mode \"%1\" (menu usb aoe list radio bgm setup dhcp, or 0-7)")
                                   .arg(w.at(1)));
        s->timeoutMs = w.size() == 4 ? parseDuration(w.at(3)) : kDefaultExpectMs;
        // Reading the fourth word is in bounds here: with two words the default time applies,
        // which is not negative, so fail is not reached.
        return s->timeoutMs >= 0 || fail(error, QStringLiteral("\"%1\" is not a duration").arg(w.at(3)));
    }
    if (verb == QLatin1String("station")) {
        s->kind = Step::Station;
        if (!wantCount(w, 3, error))
            return false;
        s->text = w.at(1);
        s->text2 = w.at(2);
        return true;
    }
    if (verb == QLatin1String("aoe")) {
        s->kind = Step::Aoe;
        if (!wantCount(w, 2, error))
            return false;
        for (int i = 0; i < 4; ++i)
            if (w.at(1) == QLatin1String(kAoeStats[i])) {
                s->value = i;
                return true;
            }
        return fail(error, QStringLiteral("unknown network-audio state \"%1\" (stop ok fail over)").arg(w.at(1)));
    }
    if (verb == QLatin1String("disk")) {
        s->kind = Step::Disk;
        if (!wantCount(w, 2, error))
            return false;
        // -1 marks any other word, since 0 already means removed.
        s->value = w.at(1) == QLatin1String("ready") ? 1 : w.at(1) == QLatin1String("removed") ? 0 : -1;
        return s->value >= 0 || fail(error, QStringLiteral("disk is \"ready\" or \"removed\", not \"%1\"").arg(w.at(1)));
    }
    if (verb == QLatin1String("upgrade")) {
        // Three kinds share this verb, so the kind is set only once the whole form has matched.
        if (w.size() == 2 && w.at(1) == QLatin1String("start")) {
            s->kind = Step::UpgradeStart;
            return true;
        }
        if (w.size() == 2 && w.at(1) == QLatin1String("fail")) {
            s->kind = Step::UpgradeFail;
            return true;
        }
        if (w.size() == 3 && w.at(1) == QLatin1String("message")) {
            s->kind = Step::UpgradeMessage;
            s->text = w.at(2);
            return true;
        }
        return fail(error, QStringLiteral("upgrade takes start, fail or message \"text\""));
    }
    if (verb == QLatin1String("dhcp")) {
        s->kind = Step::DhcpDone;
        return (w.size() == 2 && w.at(1) == QLatin1String("done")) ||
               fail(error, QStringLiteral("the only dhcp step is \"dhcp done\""));
    }
    if (verb == QLatin1String("meter")) {
        s->kind = Step::Meter;
        if (!wantCount(w, 2, error))
            return false;
        s->value = w.at(1) == QLatin1String("moving") ? 1 : w.at(1) == QLatin1String("still") ? 0 : -1;
        return s->value >= 0 || fail(error, QStringLiteral("meter is \"still\" or \"moving\", not \"%1\"").arg(w.at(1)));
    }
    if (verb == QLatin1String("say")) {
        s->kind = Step::Say;
        // Unquoted words are joined by one space each, so runs of blanks shrink to one; blanks
        // inside quotes stay. "say" alone gives an empty text.
        s->text = QStringList(w.mid(1)).join(QLatin1Char(' '));
        return true;
    }
    if (verb == QLatin1String("raw")) {
        s->kind = Step::Raw;
        // Joined without spaces, so digits may be grouped: "05 00 01" is the same as "050001".
        const QByteArray hex = QStringList(w.mid(1)).join(QString()).toLatin1();
        s->bytes = QByteArray::fromHex(hex);
        // fromHex skips characters that are not hex digits, so the bytes are turned back and
        // compared. "05zz" comes back as "05" and is refused; an odd number of digits cannot match
        // either.
        return (!hex.isEmpty() && s->bytes.toHex() == hex.toLower()) ||
               fail(error, QStringLiteral("raw takes an even number of hex digits"));
    }
    return fail(error, QStringLiteral("unknown step \"%1\"").arg(verb));
}

} // namespace

int Script::totalWaitMs() const
{
    // Counts the written waits only, before any pace is applied; the time an expect step may take
    // is not in it.
    int total = 0;
    for (const Step &s : steps)
        if (s.kind == Step::Wait)
            total += s.value;
    return total;
}

bool splitWords(const QString &line, QStringList *words, QString *error)
{
    words->clear();
    QString cur;
    // inWord is kept apart from cur so that an empty pair of quotes still counts as a word.
    bool inWord = false, quoted = false;
    for (const QChar c : line) {
        if (quoted) {
            if (c == QLatin1Char('"'))
                quoted = false;
            else
                cur.append(c);
        } else if (c == QLatin1Char('"')) {
            // A quote may open in the middle of a word: ab"c d"e is the single word "abc de".
            quoted = inWord = true;
        } else if (c == QLatin1Char('#')) {
            // Outside quotes this ends the line even inside a word, so usb#x gives "usb". Inside
            // quotes # is plain text.
            break;
        } else if (c.isSpace()) {
            if (inWord)
                words->append(cur);
            cur.clear();
            inWord = false;
        } else {
            cur.append(c);
            inWord = true;
        }
    }
    // The words found so far stay in the list, so the caller must look at the result first.
    if (quoted)
        return fail(error, QStringLiteral("a quote is not closed"));
    if (inWord)
        words->append(cur);
    return true;
}

int parseDuration(const QString &word)
{
    bool ok = false;
    double v = -1;
    // "ms" is tried first because it ends in "s" too; as seconds, "250ms" would leave "250m",
    // which is no number.
    if (word.endsWith(QLatin1String("ms")))
        v = word.chopped(2).toDouble(&ok);
    else if (word.endsWith(QLatin1Char('s')))
        v = word.chopped(1).toDouble(&ok) * 1000.0;
    // A word without a unit leaves ok false, so "2" is not a duration. The limit of one day,
    // 86400000 ms, fits an int.
    if (!ok || v < 0 || v > 24 * 3600 * 1000.0)
        return -1;
    // Rounds to the nearest millisecond, so "0.4ms" becomes 0.
    return int(v + 0.5);
}

quint8 keyFromName(const QString &name)
{
    const bool isLong = name.startsWith(QLatin1String("long-"));
    const QString base = isLong ? name.mid(5) : name;
    // "long-select" looks up "select" (6) and adds 0x80, which gives 0x86.
    for (const auto &k : kKeys)
        if (base == QLatin1String(k.name))
            return quint8(k.code | (isLong ? kLongPress : 0));
    return 0;
}

QString keyName(quint8 code)
{
    for (const auto &k : kKeys)
        if ((code & 0x7f) == k.code)
            return (code & kLongPress ? QStringLiteral("long-") : QString()) + QLatin1String(k.name);
    return QStringLiteral("key 0x%1").arg(code, 2, 16, QLatin1Char('0'));
}

Script parseScript(const QString &text, const QString &origin)
{
    Script script;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QStringList words;
        QString why;
        Step step;
        step.line = i + 1;
        // The order matters: parseStep runs only if the split worked and left a word. Whichever of
        // the two fails has filled why.
        if (!splitWords(lines.at(i), &words, &why) || (!words.isEmpty() && !parseStep(words, &step, &why))) {
            script.error = QStringLiteral("%1:%2: %3").arg(origin).arg(i + 1).arg(why);
            // Steps before the bad line are dropped too, so a broken script cannot be played in
            // part.
            script.steps.clear();
            return script;
        }
        // Blank and comment lines add no step but still count, so step.line matches the line in
        // the text.
        if (!words.isEmpty())
            script.steps.append(step);
    }
    return script;
}

bool loadScript(const QString &path, Script *out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Only the error is set here; the steps in out stay as they were.
        out->error = QStringLiteral("cannot read step file %1: %2").arg(path, f.errorString());
        return false;
    }
    *out = parseScript(QString::fromUtf8(f.readAll()), path);
    return out->error.isEmpty();
}

} // namespace supsim

#ifndef SIGNALRECORDER_H
#define SIGNALRECORDER_H

#include <QMetaMethod>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>
#include <QVariant>

#include <map>
#include <memory>

// Records every signal of an object in emission order as "name(arg,arg)",
// so a test can compare a whole sequence in one line.
class SignalRecorder : public QObject
{
    Q_OBJECT

public:
    explicit SignalRecorder(QObject *source)
    {
        const QMetaObject *mo = source->metaObject();
        for (int i = mo->methodOffset(); i < mo->methodCount(); ++i) {
            const QMetaMethod m = mo->method(i);
            if (m.methodType() != QMetaMethod::Signal)
                continue;
            const QByteArray sig = "2" + m.methodSignature();
            spies[i] = std::make_unique<QSignalSpy>(source, sig.constData());
            connect(source, sig.constData(), this, SLOT(record()));
        }
    }

    // The signals seen so far, with their arguments; clears the record.
    QStringList take()
    {
        QStringList out;
        for (int index : order) {
            QSignalSpy &spy = *spies[index];
            const QList<QVariant> args = spy.takeFirst();
            QStringList parts;
            for (const QVariant &v : args)
                parts << (v.userType() == QMetaType::UChar ? QString::number(v.value<unsigned char>())
                                                           : v.toString());
            QString name = QString::fromLatin1(spy.signal());
            name = name.left(name.indexOf(QLatin1Char('(')));
            out << (parts.isEmpty() ? name : name + QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')'));
        }
        order.clear();
        return out;
    }

private slots:
    void record() { order.push_back(senderSignalIndex()); }

private:
    std::map<int, std::unique_ptr<QSignalSpy>> spies;
    std::vector<int> order;
};

#endif // SIGNALRECORDER_H

#pragma once

#include <string>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

// Skips a test on Windows, saying why: one that needs what only POSIX has,
// or a Linux program that cannot start the Windows build's programs. The
// Linux build runs it on the same code.
#ifdef _WIN32
#define DOTART_SKIP_ON_WINDOWS(why) GTEST_SKIP() << why
#else
#define DOTART_SKIP_ON_WINDOWS(why)                                                                \
    do {                                                                                           \
    } while (false)
#endif

// Skips a test whose outside material (a Debian package's files) is
// missing, and fails it under CI, where the test command installs it.
#define DOTART_REQUIRE_INSTALLED(present, packages)                                                \
    do {                                                                                           \
        if (!(present)) {                                                                          \
            if (qEnvironmentVariableIsSet("CI"))                                                   \
                FAIL() << packages << " missing; the test command installs them";                  \
            GTEST_SKIP() << "install " << packages;                                                \
        }                                                                                          \
    } while (false)

#ifndef DOTART_OUTSIDE_PICTURES
#define DOTART_OUTSIDE_PICTURES ""
#endif

// The folder `name` of the test pictures that Pillow and libpng ship in
// their Debian sources (tests/outside_pictures.sh; libpng's in libpng/),
// which a test reading it requires. The Windows build is not given them:
// the Linux build reads them with the same code.
#define DOTART_REQUIRE_OUTSIDE_PICTURES(name)                                                      \
    DOTART_SKIP_ON_WINDOWS("the outside test pictures are the Linux build's");                     \
    DOTART_REQUIRE_INSTALLED(QDir(dotart::testing::outside_pictures(name)).exists()                \
            && !QString(DOTART_OUTSIDE_PICTURES).isEmpty(),                                        \
        "Pillow's and libpng's test pictures (-DDOTART_OUTSIDE_PICTURES=\"$(bash "                 \
        "tests/outside_pictures.sh)\")")

namespace dotart::testing {

inline QString outside_pictures(const QString& name)
{
    return QStringLiteral(DOTART_OUTSIDE_PICTURES "/") + name;
}

// Runs a test inside a fresh temporary working directory, where the settings
// file lives, and restores the previous working directory afterwards.
class TemporaryWorkingDirectory {
public:
    TemporaryWorkingDirectory()
        : previous_(QDir::currentPath())
    {
        QDir::setCurrent(dir_.path());
    }
    ~TemporaryWorkingDirectory() { QDir::setCurrent(previous_); }

    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

inline void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write test file " + path.toStdString());
    file.write(bytes);
}

inline QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Whether a failure reason is told in Japanese: kana or kanji before any
// detail in parentheses, which may be the library's own English.
inline bool told_in_japanese(const QString& reason)
{
    for (const QChar c : reason.section(QStringLiteral(" ("), 0, 0)) {
        if (c.unicode() >= 0x3040)
            return true;
    }
    return false;
}

// `text`, written with LF, as this system's text files end their lines:
// Windows ends every line with CR LF.
inline std::string with_system_lines(std::string text)
{
#ifdef _WIN32
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\r\n");
#endif
    return text;
}

// Every file directly in `folder`, by name.
inline QMap<QString, QByteArray> folder_bytes(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        files[name] = read_bytes(QDir(folder).filePath(name));
    return files;
}

} // namespace dotart::testing

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>

namespace dotart::testing {

// While alive, this process cannot write files larger than `bytes`: writes
// past it fail as on a full disk instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &previous_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_ {};
};

} // namespace dotart::testing
#endif

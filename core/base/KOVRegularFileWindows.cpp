#include "base/KOVRegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <memory>
#include <tuple>
#include <utility>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

namespace {

using Refusal = KOVRegularFile::Refusal;

struct LocalMemory
{
    void operator()(void *memory) const { LocalFree(memory); }
};

// What reading or changing the contents takes, directly or by rewriting the file's rules first.
constexpr ACCESS_MASK useRights = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER
                                  | GENERIC_READ | GENERIC_WRITE | GENERIC_ALL;

// The account's name as the Security tab shows it, with the SID it stands for.
QString describeSid(PSID sid)
{
    QString text;
    LPWSTR sidText = nullptr;
    if (ConvertSidToStringSidW(sid, &sidText)) {
        text = QString::fromWCharArray(sidText);
        LocalFree(sidText);
    }
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE kind;
    if (!LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &kind))
        return text;
    const QString account = domainLength
                                ? QString::fromWCharArray(domain) + QLatin1Char('\\') + QString::fromWCharArray(name)
                                : QString::fromWCharArray(name);
    return QStringLiteral("%1 (%2)").arg(account, text);
}

std::unique_ptr<void, LocalMemory> tokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part)
{
    DWORD size = 0;
    GetTokenInformation(token, part, nullptr, 0, &size);
    std::unique_ptr<void, LocalMemory> buffer(size ? LocalAlloc(LPTR, size) : nullptr);
    if (!buffer || !GetTokenInformation(token, part, buffer.get(), size, &size))
        return {};
    return buffer;
}

// A secret's file passes when its owner is this process's user (or the owner the token gives new
// objects, Administrators for an elevated one) and its rules let no one but the user, SYSTEM and
// Administrators read or change it. A rule that grants in a form not told apart here refuses it.
std::pair<Refusal, QString> checkPrivate(HANDLE handle)
{
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &list, nullptr, &descriptor);
    if (code != ERROR_SUCCESS)
        return {Refusal::Failed, qt_error_string(int(code))};
    const std::unique_ptr<void, LocalMemory> held(descriptor);
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {Refusal::Failed, qt_error_string(int(GetLastError()))};
    const auto user = tokenPart(token, TokenUser);
    const auto tokenOwner = tokenPart(token, TokenOwner);
    const DWORD tokenCode = GetLastError();
    CloseHandle(token);
    if (!user || !tokenOwner)
        return {Refusal::Failed, qt_error_string(int(tokenCode))};
    const PSID userSid = static_cast<TOKEN_USER *>(user.get())->User.Sid;
    if (!owner || !(EqualSid(owner, userSid) || EqualSid(owner, static_cast<TOKEN_OWNER *>(tokenOwner.get())->Owner)))
        return {Refusal::OtherOwner, QString()};
    if (!list)
        return {Refusal::OpenToOthers, QStringLiteral("no access list: everyone")};
    PSID system = nullptr;
    PSID administrators = nullptr;
    ConvertStringSidToSidW(L"S-1-5-18", &system);
    ConvertStringSidToSidW(L"S-1-5-32-544", &administrators);
    const std::unique_ptr<void, LocalMemory> heldSystem(system);
    const std::unique_ptr<void, LocalMemory> heldAdministrators(administrators);
    if (!system || !administrators)
        return {Refusal::Failed, qt_error_string(int(GetLastError()))};
    QStringList others;
    for (DWORD index = 0; index < list->AceCount; ++index) {
        void *entry = nullptr;
        if (!GetAce(list, index, &entry))
            return {Refusal::Failed, qt_error_string(int(GetLastError()))};
        const auto *header = static_cast<const ACE_HEADER *>(entry);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue;
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            // Both forms are a header, a mask and the SID.
            auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
            PSID sid = &allowed->SidStart;
            if ((allowed->Mask & useRights) && !EqualSid(sid, userSid) && !EqualSid(sid, system)
                && !EqualSid(sid, administrators))
                others << describeSid(sid);
            break;
        }
        case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
            others << QStringLiteral("an access rule of type %1").arg(header->AceType);
            break;
        default: // denials, audits and labels grant nothing
            break;
        }
    }
    if (!others.isEmpty())
        return {Refusal::OpenToOthers, others.join(QStringLiteral(", "))};
    return {Refusal::None, QString()};
}

} // namespace

// CreateFileW returns at once also for a pipe or a device; the handle's type tells what it is.
// The descriptor made of it is binary always: in text mode the C runtime would end the file at
// its first 0x1A byte. Text mode, where asked for, is QIODevice's own line-end handling. Windows
// has no flock: a locked journal is opened without sharing writes, so that a second opener fails
// with a sharing violation while readers may still read it.
// Links are followed always: making one needs rights a user rarely has here.
KOVRegularFile::Descriptor KOVRegularFile::openDescriptor(const QString &path, Use use, bool)
{
    const bool appending = use == Use::AppendLocked;
    // Directories open only with backup semantics; so opened, they are told as what they are.
    HANDLE handle = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                                appending ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                appending ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, appending ? OPEN_ALWAYS : OPEN_EXISTING,
                                appending ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return {-1, code == ERROR_SHARING_VIOLATION && appending ? Refusal::Held : Refusal::Failed,
                qt_error_string(int(code))};
    }
    BY_HANDLE_FILE_INFORMATION information{};
    Descriptor opened;
    if (GetFileType(handle) != FILE_TYPE_DISK)
        opened = {-1, Refusal::NotRegular, tr("Not a regular file")};
    else if (!GetFileInformationByHandle(handle, &information))
        opened = {-1, Refusal::Failed, qt_error_string(int(GetLastError()))};
    else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        opened = {-1, Refusal::NotRegular, QString::fromLocal8Bit(std::strerror(EISDIR))};
    else if (use == Use::ReadPrivate)
        std::tie(opened.refusal, opened.reason) = checkPrivate(handle);
    if (opened.refusal == Refusal::None)
        opened.fd = _open_osfhandle(intptr_t(handle),
                                    appending ? _O_RDWR | _O_APPEND | _O_BINARY : _O_RDONLY | _O_BINARY);
    if (opened.fd < 0) {
        CloseHandle(handle);
        if (opened.refusal == Refusal::None)
            opened = {-1, Refusal::Failed, QString::fromLocal8Bit(std::strerror(errno))};
    }
    return opened;
}

// A file held open without sharing deletes, as a locked one is, cannot be deleted or replaced
// while held, and the C runtime gives no inode to compare.
bool KOVRegularFile::namesFile(const QString &path, int)
{
    return QFileInfo(path).isFile();
}

// NTFS journals its folders itself: a new file's name needs no flush of its folder.
bool KOVRegularFile::syncToDisk(int fd)
{
    return _commit(fd) == 0;
}

// Inherited rules are what usually lets others in; the command leaves the user's alone.
QString KOVRegularFile::privateFileRemedy(const QString &path)
{
    return QStringLiteral("icacls \"%1\" /inheritance:r /grant:r \"%USERNAME%:F\", then remove any other account "
                          "its Security tab lists")
        .arg(QDir::toNativeSeparators(path));
}

// What the program and the store tool link to keep secrets out of reach (ProcessMemory):
// freed blocks are zeroed, a block that realloc moves leaves no copy, and the process is
// not dumpable with a core-file limit of 0. This test program links it as they do.

#include <QString>
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

const char kMarker[] = "Mk7Qz-a-secret-text-of-some-length";

// Whether the marker's tail (past the first 16 bytes, where the allocator keeps its own
// links in a free block) is still at the address. Reading a freed block is what an
// attacker with the process's memory would do; here it is the check.
bool MarkerAt(std::uintptr_t address, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(address);
    return ::memmem(bytes + 16, size - 16, kMarker + 16, sizeof kMarker - 17) != nullptr;
}

} // namespace

class ProcessMemoryTest : public QObject
{
    Q_OBJECT

private slots:
    void freedBlocksAreZeroed_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("small") << 64;
        QTest::newRow("medium") << 4000;
        QTest::newRow("large, mapped on its own") << (1 << 20);
    }

    void freedBlocksAreZeroed()
    {
        QFETCH(int, size);
        char* block = static_cast<char*>(std::malloc(std::size_t(size)));
        QVERIFY(block);
        std::memcpy(block, kMarker, sizeof kMarker);
        // Kept as a number: the block is read after it was freed, on purpose.
        const volatile std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
        QVERIFY(MarkerAt(address, sizeof kMarker));
        std::free(block);
        // A block mapped on its own is unmapped: nothing is left to read there.
        if (size < (1 << 17)) {
            QVERIFY(!MarkerAt(address, sizeof kMarker));
        }
    }

    void reallocLeavesNoCopy()
    {
        char* block = static_cast<char*>(std::malloc(48));
        QVERIFY(block);
        std::memcpy(block, kMarker, sizeof kMarker);
        const volatile std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
        // Something after it, so that growing cannot happen in place.
        void* after = std::malloc(48);
        char* grown = static_cast<char*>(std::realloc(block, 4096));
        QVERIFY(grown);
        QVERIFY(reinterpret_cast<std::uintptr_t>(grown) != address);
        QVERIFY(MarkerAt(reinterpret_cast<std::uintptr_t>(grown), sizeof kMarker));
        QVERIFY(!MarkerAt(address, sizeof kMarker));
        std::free(grown);
        std::free(after);
    }

    void freedStringsAreZeroed()
    {
        const char16_t* data = nullptr;
        {
            const QString text = QString::fromLatin1(kMarker);
            data = reinterpret_cast<const char16_t*>(text.constData());
        }
        const QString tail = QString::fromLatin1(kMarker + 16);
        QVERIFY(std::memcmp(data + 16, tail.constData(), std::size_t(tail.size()) * 2) != 0);
    }

    void closedToOthers()
    {
        QCOMPARE(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
        rlimit core{};
        QCOMPARE(getrlimit(RLIMIT_CORE, &core), 0);
        QCOMPARE(core.rlim_cur, rlim_t(0));
        QCOMPARE(core.rlim_max, rlim_t(0));
    }
};

QTEST_APPLESS_MAIN(ProcessMemoryTest)
#include "tst_processmemory.moc"

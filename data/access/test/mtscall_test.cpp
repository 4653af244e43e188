// The coordinator binding as every target sees it, and the layer's unit pair.
#include "data/access/net/access.h"
#include "data/access/provider/mtscall.h"
#include "data/storage/test/error_of.h"

#include <gtest/gtest.h>

using namespace data;

namespace {

// Used here only for its address: the tests compare it with the loaded pointer and do not call it
// themselves.
TDtcResult Bound(char*, char*, const TDtcGuid*, uint32_t, void*, void**) { return DTC_S_OK; }

TEST(DtcBinding, TheStubRaisesUntilBound)
{
    // The binding is shared by the whole process, so this holds only if whatever ran earlier left
    // it unbound.
    ASSERT_FALSE(DtcLibraryLoaded());
    void* object = nullptr;
    EXPECT_EQ(ErrorOf<core::Exception>([&] {
                  DtcGetTransactionManagerEx.load()(nullptr, nullptr, &IID_ITransactionDispenser, 0, nullptr,
                                                    &object);
              }),
              u"Function is not linked");
    EXPECT_EQ(object, nullptr);
}

TEST(DtcBinding, ABoundEntryPointStaysUntilTheUnitEnds)
{
    // Init and Done nest: after two Inits the first Done leaves Bound in place, and the second
    // puts DtcNotLinked back.
    InitAccessUnits();
    InitAccessUnits();
    SetDtcEntryPoint(Bound);
    EXPECT_TRUE(DtcLibraryLoaded());
    EXPECT_NO_THROW(LoadDtcLibrary());  // bound already: nothing to load
    EXPECT_EQ(DtcGetTransactionManagerEx.load(), &Bound);
    DoneAccessUnits();  // the inner pair does nothing
    EXPECT_EQ(DtcGetTransactionManagerEx.load(), &Bound);
    DoneAccessUnits();
    EXPECT_FALSE(DtcLibraryLoaded());
    EXPECT_EQ(DtcGetTransactionManagerEx.load(), &DtcNotLinked);
}

#ifndef _WIN32
TEST(DtcBinding, WithoutTheLibraryEveryLoadFails)
{
    // The second round shows that a failed load leaves nothing marked as bound: it raises the same
    // error instead of returning quietly.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(ErrorOf<core::Exception>([] { LoadDtcLibrary(); }), u"Can not find xolehlp.dll");
        EXPECT_FALSE(DtcLibraryLoaded());
    }
}
#endif

} // namespace

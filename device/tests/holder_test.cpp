// Building the model object from a type word.
#include <gtest/gtest.h>

#include <typeinfo>

#include "device/modelholder.h"
#include "device/models.h"

namespace {

// Drives a fresh holder through known and unknown type words. 0x107 finds no model, so more than
// the low byte counts, while 0x01000004 still builds CLumo2. For model 7 the upper byte does
// matter: 0x02000007 gives CBrava3A with subtype 1 and internal channels from 1008, not 128.
TEST(ModelHolder, BuildsTheModelOfEveryTypeWord) {
    const struct {
        int32_t typeWord;
        const std::type_info* type;  // nullptr: the holder stays empty
        int32_t modelCode;
        int32_t subType;
        int32_t firstInternal;
    } cases[] = {
        {0, &typeid(CStdZelk), 0, 0, 128},
        {1, &typeid(CPlusZelk), 1, 0, 128},
        {2, &typeid(CLumo1), 2, 0, 128},
        {3, &typeid(CBrava1), 3, 0, 128},
        {4, &typeid(CLumo2), 4, 0, 128},
        {5, &typeid(CBrava2), 5, 0, 128},
        {6, &typeid(CLumo3), 6, 0, 128},
        {7, &typeid(CBrava3), 7, 0, 128},
        {TYPEWORD_BRAVA3A, &typeid(CBrava3A), 7, 1, 1008},
        {0x02000007, &typeid(CBrava3A), 7, 1, 1008},
        {8, &typeid(CLumo4), 8, 0, 240},
        // Only bits 0 to 23 choose the model.
        {0x01000004, &typeid(CLumo2), 4, 0, 128},
        {-1, nullptr, 0, 0, 0},
        {9, nullptr, 0, 0, 0},
        {0x107, nullptr, 0, 0, 0},
        {0x00FFFFFF, nullptr, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type word 0x" << std::hex << c.typeWord);
        CModelHolder holder;
        holder.SetModel(c.typeWord);
        const CBaseZelk* model = holder.Model();
        // The checks below dereference the model, so a case that expects an empty holder has to
        // end here.
        if (c.type == nullptr) {
            EXPECT_EQ(model, nullptr);
            continue;
        }
        ASSERT_NE(model, nullptr);
        // typeid of the dereferenced pointer gives the class of the object itself, not CBaseZelk,
        // so it tells CBrava3 from CBrava3A although both report model code 7.
        EXPECT_EQ(typeid(*model), *c.type);
        EXPECT_EQ(model->ModelCode(), c.modelCode);
        EXPECT_EQ(model->SubType(), c.subType);
        EXPECT_EQ(model->FirstInternalChannel(), c.firstInternal);
    }
}

// Equal pointers show that the object was kept. Replacement is checked by type instead, because a
// new object may be given the address of a deleted one.
TEST(ModelHolder, KeepsTheObjectForTheSameModelAndReplacesItOtherwise) {
    CModelHolder holder;
    holder.SetModel(7);
    const CBaseZelk* brava3 = holder.Model();
    holder.SetModel(7);
    EXPECT_EQ(holder.Model(), brava3);

    holder.SetModel(TYPEWORD_BRAVA3A);
    ASSERT_NE(holder.Model(), nullptr);
    EXPECT_EQ(typeid(*holder.Model()), typeid(CBrava3A));
    const CBaseZelk* brava3A = holder.Model();
    holder.SetModel(TYPEWORD_BRAVA3A);
    EXPECT_EQ(holder.Model(), brava3A);

    holder.SetModel(7);
    ASSERT_NE(holder.Model(), nullptr);
    EXPECT_EQ(typeid(*holder.Model()), typeid(CBrava3));

    holder.SetModel(-1);
    EXPECT_EQ(holder.Model(), nullptr);
    holder.SetModel(9);
    EXPECT_EQ(holder.Model(), nullptr);
}

}  // namespace

// The classes a tree makes its options, header and columns of, and the class queries that answer
// them: checked alike for the view alone and for the window trees.
#pragma once
#include "treeview/header.h"
#include "treeview/tree_viewport.h"
#include <gtest/gtest.h>
#include <typeinfo>

namespace treeview::test {

class OwnOptions : public TStringTreeOptions {
public:
    using TStringTreeOptions::TStringTreeOptions;
};

class OwnHeader : public TVTHeader {
public:
    using TVTHeader::TVTHeader;
};

class OwnColumn : public TVirtualTreeColumn {
public:
    using TVirtualTreeColumn::TVirtualTreeColumn;
};

// A tree class that answers classes of its own for all three parts.
template <class T>
class OwnParts : public T {
public:
    OwnParts() : T(nullptr, NewOptions<OwnOptions>, NewHeader<OwnHeader>) {}

protected:
    TTreeOptionsClass OptionsClass() const override { return NewOptions<OwnOptions>; }
    TVTHeaderClass HeaderClass() const override { return NewHeader<OwnHeader>; }
    TVirtualTreeColumnClass ColumnClass() const override { return NewColumn<OwnColumn>; }
};

// T with its class queries open.
template <class T>
class WithOptionsClass : public T {
public:
    using T::OptionsClass;
};

template <class T>
class WithClassQueries : public WithOptionsClass<T> {
public:
    using T::HeaderClass;
    using T::ColumnClass;
};

inline void ExpectClass(const std::type_info& made, const std::type_info& expected, const char* what)
{
    EXPECT_TRUE(made == expected) << what << ": " << made.name() << ", expected " << expected.name();
}

// Tree T makes options and header of the expected classes, its queries answer the same classes, and
// the columns its header adds or copies from another tree are of its column class.
template <class T>
void ExpectPartClasses(const std::type_info& options, const std::type_info& header, const std::type_info& column)
{
    SCOPED_TRACE(typeid(T).name());
    WithClassQueries<T> tree;
    ExpectClass(typeid(tree.TreeOptions()), options, "options made");
    ExpectClass(typeid(*tree.OptionsClass()(&tree)), options, "options answered");
    ExpectClass(typeid(tree.Header()), header, "header made");
    ExpectClass(typeid(*tree.HeaderClass()(&tree)), header, "header answered");
    TVirtualTreeColumns& columns = tree.Header().Columns();
    ExpectClass(typeid(columns.Add()), column, "column added");
    ExpectClass(typeid(*tree.ColumnClass()(&columns)), column, "column answered");
    TTreeViewport other;
    other.Header().Columns().Add();
    other.Header().Columns().Add();
    columns.Assign(other.Header().Columns());
    ASSERT_EQ(columns.Count(), 2);
    ExpectClass(typeid(columns[1]), column, "column copied");
}

} // namespace treeview::test

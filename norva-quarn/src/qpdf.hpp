// The qpdf headers the engine uses. Include this, never a qpdf header directly.
//
// qpdf 11.3's JSON.hh does not compile with clang in C++20 mode against libstdc++: a class
// nested in JSON has a defaulted virtual destructor that destroys a std::vector<JSON> while
// JSON is still being defined. The engine never uses qpdf's JSON, so it stands in for that
// header: the header's guard is set and the class is declared without being defined. Nothing
// here depends on JSON's layout.
#pragma once

#ifndef JSON_HH
#define JSON_HH
class JSON;
#endif

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

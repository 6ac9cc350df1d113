// The parser's second pass for data types: the values the type clause gives
// (field type, size, decimals, AUTOINC numbers, character set, code page,
// collation). See zdSQLParse_Compile.h.
#include <cstdint>

#include "engine/sql/compile/zdSQLParse_Builder.h"

// [ "(" n ")" ]: n, or aDefault.
int32_t TzdSqlTreeBuilder::LengthOpt(int32_t aDefault) {
  // Opt takes one choice code whether or not the length is there, so the code position stays in
  // step. VARCHAR(20) has code 1 and returns 20; plain VARCHAR has code 0 and returns the caller's
  // default. A written 0 is returned as it stands.
  if (!Opt()) return aDefault;
  Skip(zdtkLeftParen);
  Skip(zdtkUnsignedIntegerLiteral);
  // LastInt reads the token consumed last, so it has to run before the closing parenthesis is
  // stepped over.
  const int32_t length = LastInt();
  Skip(zdtkRightParen);
  return length;
}

// [ "(" n ")" ] of a large object: read and not kept.
void TzdSqlTreeBuilder::LargeObjectLength() { LengthOpt(0); }

// Reads the code of the type's group and lets the group's routine fill the record. A routine sets
// just what its clause gives, so the defaults of TDataType (size 0, decimals 0, AUTOINC start and
// step 1) stand for the rest. aOwner goes to the character types alone, since no other group takes
// a collation.
TzdSqlTreeBuilder::TDataType TzdSqlTreeBuilder::DataType(TzdSqlNode* aOwner) {
  TDataType type;
  switch (Code(6)) {
    case 0: NumericType(type); break;
    case 1: CharacterType(type, aOwner); break;
    case 2: {
      // The code indexes both tables, so they must keep the same order as each other and as the
      // grammar's alternatives. DATETIME and TIMESTAMP, codes 2 and 3, both give zdtDateTime.
      static constexpr int32_t kWords[] = {zdtkDATE, zdtkTIME, zdtkDATETIME, zdtkTIMESTAMP};
      static constexpr TzdFieldType kTypes[] = {zdtDate, zdtTime, zdtDateTime, zdtDateTime};
      const int32_t code = Code(4);
      Skip(kWords[code]);
      type.FieldType = kTypes[code];
      break;
    }
    case 3:
      Skip(Code(2) == 0 ? zdtkBOOL : zdtkBOOLEAN);
      type.FieldType = zdtBoolean;
      break;
    case 4: BinaryType(type); break;
    default:
      if (Code(2) == 0) {
        Skip(zdtkRECREV);
        type.FieldType = zdtRecRev;
      } else {
        Skip(zdtkGUID);
        type.FieldType = zdtGuid;
      }
      break;
  }
  return type;
}

// [ "(" first [ "," second ] ")" ]: each number read is stored, the others
// keep their values.
void TzdSqlTreeBuilder::NumberPairOpt(int32_t& aFirst, int32_t& aSecond) {
  // The inner option is read only after a first number. AUTOINC(5) reads codes 1 and 0 and sets
  // the start to 5 while the step keeps its 1; AUTOINC(5, 2) reads 1 and 1 and sets both.
  if (!Opt()) return;
  Skip(zdtkLeftParen);
  Skip(zdtkUnsignedIntegerLiteral);
  aFirst = LastInt();
  if (Opt()) {
    Skip(zdtkComma);
    Skip(zdtkUnsignedIntegerLiteral);
    aSecond = LastInt();
  }
  Skip(zdtkRightParen);
}

// The numeric types.
void TzdSqlTreeBuilder::NumericType(TDataType& aType) {
  // Codes 0 to 9 are the types of a single word without arguments, and the code indexes both
  // tables, so a word added to one needs its type at the same place in the other. Some words share
  // a type: INT and INTEGER, codes 4 and 5, both give zdtInt32.
  static constexpr int32_t kWords[] = {zdtkTINYINT, zdtkBYTE,     zdtkWORD,     zdtkDWORD,   zdtkINT,
                                       zdtkINTEGER, zdtkSMALLINT, zdtkSHORTINT, zdtkLARGEINT, zdtkBIGINT};
  static constexpr TzdFieldType kTypes[] = {zdtByte,  zdtByte,  zdtWord16, zdtWord32, zdtInt32,
                                            zdtInt32, zdtInt16, zdtInt8,   zdtInt64,  zdtInt64};
  const int32_t code = Code(19);
  if (code < 10) {
    Skip(kWords[code]);
    aType.FieldType = kTypes[code];
    return;
  }
  switch (code) {
    case 10:
      // AUTOINC [ "(" start [ "," step ] ")" ]
      Skip(zdtkAUTOINC);
      aType.FieldType = zdtAutoInc;
      NumberPairOpt(aType.IncStart, aType.IncStep);
      break;
    case 11:
      Skip(zdtkFLOAT);
      aType.FieldType = zdtSingle;
      // The optional number after FLOAT is kept in Decimals; Size stays 0.
      aType.Decimals = LengthOpt(0);
      break;
    case 12:
      Skip(zdtkREAL);
      aType.FieldType = zdtDouble;
      break;
    case 13:
      Skip(zdtkDOUBLE);
      Skip(zdtkPRECISION);
      aType.FieldType = zdtDouble;
      break;
    case 14:
      Skip(zdtkEXTENDED);
      aType.FieldType = zdtExtended;
      break;
    case 15:
      Skip(zdtkMONEY);
      aType.FieldType = zdtCurrency;
      // MONEY has no arguments and so no option code; its size and decimals are fixed here.
      aType.Size = 16;
      aType.Decimals = 4;
      break;
    default: {
      // NUMERIC, DECIMAL, DEC [ "(" precision [ "," scale ] ")" ]
      static constexpr int32_t kExact[] = {zdtkNUMERIC, zdtkDECIMAL, zdtkDEC};
      // Codes 16 to 18 arrive here, so 16 is subtracted to index the table: DEC, code 18, is entry
      // 2.
      Skip(kExact[code - 16]);
      aType.FieldType = zdtBCD;
      // The default has to be set before NumberPairOpt, which overwrites only the numbers it
      // reads. DECIMAL gives 16 and 0, DECIMAL(10) gives 10 and 0, DECIMAL(10, 2) gives 10 and 2.
      aType.Size = 16;
      NumberPairOpt(aType.Size, aType.Decimals);
      break;
    }
  }
}

// BLOB, BINARY LARGE OBJECT, IMAGE and BYTEARRAY "(" n ")".
void TzdSqlTreeBuilder::BinaryType(TDataType& aType) {
  switch (Code(4)) {
    case 0:
      Skip(zdtkBLOB);
      LargeObjectLength();
      aType.FieldType = zdtBlob;
      break;
    case 1:
      Skip(zdtkBINARY);
      Skip(zdtkLARGE);
      Skip(zdtkOBJECT);
      LargeObjectLength();
      aType.FieldType = zdtBlob;
      break;
    case 2:
      Skip(zdtkIMAGE);
      LargeObjectLength();
      aType.FieldType = zdtBlobGraphic;
      break;
    default:
      // The length is mandatory here, so there is no option code; LengthOpt would take one that
      // belongs to the next choice.
      Skip(zdtkBYTEARRAY);
      Skip(zdtkLeftParen);
      Skip(zdtkUnsignedIntegerLiteral);
      aType.Size = LastInt();
      Skip(zdtkRightParen);
      aType.FieldType = zdtByteArray;
      break;
  }
}

// ( character_string_type | national_character_string_type ) collation_opt.
// Decimals of a character type: 1 for a fixed length, else 0.
void TzdSqlTreeBuilder::CharacterType(TDataType& aType, TzdSqlNode* aOwner) {
  if (Code(2) == 0) {
    PlainCharacterType(aType);
  } else {
    NationalCharacterType(aType);
  }
  // The collation follows the character set or code page in the text, so it is read last. The
  // compare flags are the one owned member and are moved out of the local record.
  TCollation collation = Collation(aOwner);
  aType.Locale = collation.Locale;
  aType.CollationName = collation.CollationName;
  aType.CompareFlags = std::move(collation.CompareFlags);
}

// The character types of a code page, with their CHARACTER SET or CODEPAGE.
void TzdSqlTreeBuilder::PlainCharacterType(TDataType& aType) {
  const int32_t kind = Code(8);
  switch (kind) {
    case 0:
      Skip(zdtkTEXT);
      LargeObjectLength();
      aType.FieldType = zdtBlobMemo;
      break;
    case 1:
    case 2:
      Skip(kind == 1 ? zdtkCHARACTER : zdtkCHAR);
      Skip(zdtkLARGE);
      Skip(zdtkOBJECT);
      LargeObjectLength();
      aType.FieldType = zdtBlobMemo;
      break;
    case 3:
      Skip(zdtkCLOB);
      LargeObjectLength();
      aType.FieldType = zdtBlobMemo;
      break;
    case 4:
      Skip(zdtkSHORTSTRING);
      aType.FieldType = zdtShortString;
      aType.Size = LengthOpt(1);
      break;
    case 5: {
      // CHAR [ VARYING ] | CHARACTER [ VARYING ] | VARCHAR
      bool fixed = false;
      const int32_t word = Code(3);
      switch (word) {
        // CHAR and CHARACTER are followed by an option code for VARYING, VARCHAR is not. CHAR(20)
        // ends with size 20 and decimals 1, CHAR VARYING(20) with size 20 and decimals 0.
        case 0:
        case 1:
          Skip(word == 0 ? zdtkCHAR : zdtkCHARACTER);
          fixed = true;
          if (Opt()) {
            Skip(zdtkVARYING);
            fixed = false;
          }
          break;
        default: Skip(zdtkVARCHAR); break;
      }
      aType.FieldType = zdtNullString;
      aType.Size = LengthOpt(1);
      aType.Decimals = fixed ? 1 : 0;
      break;
    }
    case 6:
      Skip(zdtkSINGLECHAR);
      aType.FieldType = zdtChar;
      aType.Size = 1;
      aType.Decimals = 1;
      break;
    default:
      Skip(zdtkNULLSTRING);
      aType.FieldType = zdtNullString;
      aType.Size = LengthOpt(1);
      break;
  }
  // [ CHARACTER SET <string> | CODEPAGE <integer> ]
  if (Opt()) {
    // This choice exists for each kind above, the large objects included. At most one of the two
    // members is set; the other keeps its nil or 0.
    if (Code(2) == 0) {
      Skip(zdtkCHARACTER);
      Skip(zdtkSET);
      aType.CharacterSet = Take(zdtkCharacterStringLiteral);
    } else {
      Skip(zdtkCODEPAGE);
      Skip(zdtkUnsignedIntegerLiteral);
      aType.Codepage = LastInt();
    }
  }
}

// The national (UTF-16) character types.
void TzdSqlTreeBuilder::NationalCharacterType(TDataType& aType) {
  switch (Code(6)) {
    case 0:
      Skip(zdtkNTEXT);
      LargeObjectLength();
      aType.FieldType = zdtBlobWideMemo;
      break;
    case 1:
      Skip(zdtkNATIONAL);
      Skip(zdtkCHARACTER);
      Skip(zdtkLARGE);
      Skip(zdtkOBJECT);
      LargeObjectLength();
      aType.FieldType = zdtBlobWideMemo;
      break;
    case 2:
      Skip(zdtkNCHAR);
      Skip(zdtkLARGE);
      Skip(zdtkOBJECT);
      LargeObjectLength();
      aType.FieldType = zdtBlobWideMemo;
      break;
    case 3:
      Skip(zdtkNCLOB);
      LargeObjectLength();
      aType.FieldType = zdtBlobWideMemo;
      break;
    case 4: {
      // NCHAR [ VARYING ] | NVARCHAR | NATIONAL ( CHARACTER | CHAR ) [ VARYING ]
      bool fixed = true;
      switch (Code(3)) {
        case 0: Skip(zdtkNCHAR); break;
        case 1:
          Skip(zdtkNVARCHAR);
          fixed = false;
          break;
        default:
          Skip(zdtkNATIONAL);
          Skip(Code(2) == 0 ? zdtkCHARACTER : zdtkCHAR);
          break;
      }
      // The order of the two tests matters: for NVARCHAR fixed is already false, so Opt is not
      // called and no code is taken, as the grammar has no VARYING choice there. Swapped, the walk
      // would be one code ahead from here on.
      if (fixed && Opt()) {
        Skip(zdtkVARYING);
        fixed = false;
      }
      aType.FieldType = zdtWideString;
      aType.Size = LengthOpt(1);
      aType.Decimals = fixed ? 1 : 0;
      break;
    }
    default:
      Skip(zdtkNSINGLECHAR);
      // One character of fixed length by definition, so no length option is read.
      aType.FieldType = zdtWideChar;
      aType.Size = 1;
      aType.Decimals = 1;
      break;
  }
}

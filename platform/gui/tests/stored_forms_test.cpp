// Stored form descriptions: parsing, and filling a form from one, with the
// reader's errors.
#include <gtest/gtest.h>

#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/StoredForms.h"

namespace {

TEST(StoredFormText, ParsesObjectsAndEveryKindOfValue) {
  const TStoredObject root = ParseStoredForm(R"(
    object Main: TMainForm
      Left = -12
      Caption = 'It''s here'
      Color = clBtnFace
      Font.Style = [fsBold, fsItalic]
      Empty = []
      object Child: TButton
        Caption = ''
      end
    end)");
  EXPECT_EQ(root.Name, "Main");
  EXPECT_EQ(root.ClassName, "TMainForm");
  // The child object is kept in Children and does not count among the five properties.
  ASSERT_EQ(root.Properties.size(), 5u);
  EXPECT_EQ(root.Properties[0].Value.AsInteger(), -12);
  // A doubled quote inside a string stands for one quote character.
  EXPECT_EQ(root.Properties[1].Value.AsString(), "It's here");
  // Parsing leaves identifiers as text; clBtnFace becomes a colour value when a form is filled,
  // not here.
  EXPECT_EQ(root.Properties[2].Value.AsIdent(), "clBtnFace");
  // A dotted name stays one property name, and the parser does not split it into nested objects.
  EXPECT_EQ(root.Properties[3].Name, "Font.Style");
  EXPECT_EQ(root.Properties[3].Value.AsSet(), (std::vector<std::string>{"fsBold", "fsItalic"}));
  EXPECT_TRUE(root.Properties[4].Value.AsSet().empty());
  ASSERT_EQ(root.Children.size(), 1u);
  EXPECT_EQ(root.Children[0].ClassName, "TButton");
  EXPECT_EQ(root.Children[0].Properties[0].Value.AsString(), "");
  // A value read as the wrong kind is refused.
  EXPECT_THROW(root.Properties[1].Value.AsInteger(), EReadError);
  EXPECT_THROW(root.Properties[0].Value.AsBoolean(), EReadError);
}

TEST(StoredFormText, MalformedTextNamesTheLine) {
  struct Case {
    const char* Text;
    const char* Message;
  };
  // Lines count from 1, and 0 is kept for empty text. A missing end is reported at the last line
  // with content, so the second case gives 2 although its text finishes with a line break. Strings
  // may not run past their line, and a number too large to hold gets the same message as one with
  // stray letters.
  const Case cases[] = {
      {"", "line 0: the description is empty"},
      {"object A: TA\n  Left = 1\n", "line 2: missing end"},
      {"object A: TA\n  Left 1\nend", "line 2: expected name = value"},
      {"object A: TA\n  Caption = 'open\nend", "line 2: unterminated string"},
      {"object A: TA\n  Caption = 'a' 'b'\nend", "line 2: text after a string"},
      {"object A: TA\n  Left = 12x\nend", "line 2: bad number"},
      {"object A: TA\n  Left = 99999999999999999999\nend", "line 2: bad number"},
      {"object A: TA\n  S = [a b]\nend", "line 2: bad set member"},
      {"object A: TA\n  S = [a,\nend", "line 2: unterminated set"},
      {"object A TA\nend", "line 1: expected name: class"},
      {"object A: TA\nend\nend", "line 3: text after the last end"},
      {"Left = 1", "line 1: expected object"},
  };
  for (const Case& c : cases) {
    try {
      ParseStoredForm(c.Text);
      // This records a failure without leaving the loop, so the remaining cases are still tried.
      ADD_FAILURE() << "accepted: " << c.Text;
    } catch (const EReadError& E) {
      EXPECT_EQ(E.Message(), std::string("Stored form description, ") + c.Message) << c.Text;
    }
  }
}

// A form whose description the test registers under its class name.
class TProbeForm : public TForm {
public:
  // Publishing ties the names used in a description to this form's members. It has to happen in
  // the constructor, because the reader looks up Go, View and GoClick when ReadStoredDescription
  // runs afterwards.
  explicit TProbeForm(TComponent* AOwner) : TForm(AOwner) {
    PublishField("Go", Go);
    PublishField("View", View);
    PublishMethod("GoClick", [this](TObject* Sender) { clicked_by = Sender; });
  }
  TButton* Go = nullptr;
  TImage* View = nullptr;
  TObject* clicked_by = nullptr;
};

class StoredFormReading : public testing::Test {
protected:
  // The text must be registered before the form reads it, since the form finds its description
  // through the class name in upper case. Every call registers new text and builds a new form, so
  // one test can try several descriptions in turn.
  void Read(const std::string& Text) {
    RegisterStoredForm("TPROBEFORM", Text);
    form = std::make_unique<TProbeForm>(nullptr);
    form->ReadStoredDescription();
  }
  // Failed reads raise different exception classes, so the common base is caught. The fixed text
  // for success makes a description that is wrongly accepted show up as a mismatch.
  std::string ReadError(const std::string& Text) {
    try {
      Read(Text);
    } catch (const Exception& E) {
      return E.Message();
    }
    return "no error";
  }
  // After a failed read this still holds the partly filled form, until the next Read replaces it
  // or the fixture ends.
  std::unique_ptr<TProbeForm> form;
};

TEST_F(StoredFormReading, CreatesBindsAndFillsTheComponents) {
  Read(R"(
object Probe: TProbeForm
  Left = 10
  Top = 20
  Width = 300
  Height = 200
  Caption = 'Probe'
  Color = clWhite
  Font.Height = -15
  Font.Name = 'Courier New'
  object View: TImage
    Left = 1
    Top = 2
    Width = 30
    Height = 40
    Stretch = True
  end
  object Go: TButton
    Left = 5
    Top = 150
    Width = 80
    Height = 24
    Caption = 'Go'
    TabOrder = 3
    OnClick = GoClick
  end
end)");
  EXPECT_EQ(form->Name(), "Probe");
  EXPECT_EQ(form->Caption(), "Probe");
  EXPECT_EQ(form->Left(), 10);
  EXPECT_EQ(form->Top(), 20);
  EXPECT_EQ(form->Width(), 300);
  EXPECT_EQ(form->Height(), 200);
  EXPECT_EQ(form->Color(), clWhite);
  EXPECT_EQ(form->Font().Height, -15);
  // The fields are bound by component name, not by order: the description lists View first while
  // the constructor publishes Go first.
  ASSERT_NE(form->View, nullptr);
  ASSERT_NE(form->Go, nullptr);
  EXPECT_EQ(form->View->Owner(), form.get());
  EXPECT_EQ(form->View->Parent(), form.get());
  EXPECT_TRUE(form->View->Stretch());
  // Right is exclusive: Left 1 plus Width 30 gives 31.
  EXPECT_EQ(form->View->BoundsRect().Right, 31);
  EXPECT_EQ(form->Go->Caption(), "Go");
  EXPECT_EQ(form->Go->TabOrder, 3);
  // The button's description sets no font, so it takes the form's. The height of -15 becomes a
  // label size of 15.
  EXPECT_EQ(form->Go->Widget()->labelsize(), 15);
  EXPECT_EQ(form->Controls().size(), 2u);
  // The click travels through the handler name stored in the description to the published method,
  // which records the sender.
  form->Go->Click();
  EXPECT_EQ(form->clicked_by, form->Go);
  // A component that goes clears the form's field.
  delete form->Go;
  EXPECT_EQ(form->Go, nullptr);
  // The form's control list shrinks as well, from 2 entries to 1, leaving the image.
  EXPECT_EQ(form->Controls().size(), 1u);
}

// Problems with a property are reported as component and property, using the name from the
// description. An unknown class or a mismatched field gives a message without that prefix.
TEST_F(StoredFormReading, ErrorsNameTheComponentAndProperty) {
  const char* head = "object Probe: TProbeForm\n";
  EXPECT_EQ(ReadError(std::string(head) + "  Colour = clRed\nend"),
            "Error reading Probe.Colour: Property Colour does not exist");
  EXPECT_EQ(ReadError(std::string(head) + "  Left = 'far'\nend"), "Error reading Probe.Left: Invalid property value");
  EXPECT_EQ(ReadError(std::string(head) + "  Color = clPlaid\nend"), "Error reading Probe.Color: Invalid property value");
  // The error lies in a nested object, so the message names Go and not the enclosing Probe.
  EXPECT_EQ(ReadError(std::string(head) + "  object Go: TButton\n    OnClick = Missing\n  end\nend"),
            "Error reading Go.OnClick: Invalid property value");
  // Stretch is accepted on the TImage in the test above, so property names are checked per class.
  EXPECT_EQ(ReadError(std::string(head) + "  object Go: TButton\n    Stretch = True\n  end\nend"),
            "Error reading Go.Stretch: Property Stretch does not exist");
  EXPECT_EQ(ReadError(std::string(head) + "  object Go: TListBox\n  end\nend"), "Class TListBox not found");
  // A published field of another class is a typecast error.
  EXPECT_EQ(ReadError(std::string(head) + "  object Go: TImage\n  end\nend"), "Invalid class typecast");
  // The parser accepts objects nested to this depth; the refusal comes while the form is being
  // filled, and it names the button as the parent, not X.
  EXPECT_EQ(ReadError(std::string(head) + "  object Go: TButton\n    object X: TButton\n    end\n  end\nend"),
            "Error reading Go: a TButton cannot hold components");
}

TEST(StoredFormLookup, UnknownDescriptionIsResourceNotFound) {
  try {
    FindStoredForm("TNOSUCHFORM");
    // Reaching this line means the lookup returned without raising, so the test must fail here.
    FAIL();
  } catch (const EResNotFound& E) {
    EXPECT_EQ(E.Message(), "Resource TNOSUCHFORM not found");
  }
}

}  // namespace

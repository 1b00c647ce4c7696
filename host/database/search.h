// The keyword search: the tokens of a search line, the query tree they build and the search
// context that holds the tree, the file type and the scope of one search.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/database/records.h"
#include "host/database/result_set.h"

namespace orbi::db {

// Operator codes of the query vocabulary.
enum QueryOperator : int {
    kQueryNone = 0,
    kQueryUnconditional = 2,
    kQueryAnd = 3,
    kQueryOr = 4,
    kQueryNot = 5,
    kQueryContains = 6,
    kQueryBefore = 9,
    kQueryAfter = 10,
    kQueryOpenSet = 11,
    kQueryCloseSet = 12,
};
// "NONE", "AND", ... for the codes above; "Error" for any other.
const char* QueryOperatorName(int code);

// A set opened deeper than this is ignored.
inline constexpr int kMaxQueryNesting = 64;
// The text of the report's summary item.
inline constexpr const char* kSummaryText = "            ";

// One token of a search line. Value: 0 for a keyword before its lookup, a file-type or
// operator code in the parser's hands; in the report the keyword's hits, -1 for an operator,
// the scope's file count for the file type, kNone for an ignored word, the total for the
// summary.
struct QueryItem {
    QueryItem(std::string itemText, std::int32_t itemValue) : text(std::move(itemText)), value(itemValue) {}
    std::string text;
    QueryItem* twin = nullptr;  // the item's copy in the report
    std::int32_t value;
};
using QueryItemPtr = std::unique_ptr<QueryItem>;

class CQueryRoot;
class CQuerySetNode;
class CQueryTermNode;

enum QueryNodeType : int { kSetNode = 1, kOperatorNode = 3, kWordNode = 4, kFileNode = 5 };

class CQueryNode {
public:
    CQueryNode(int nodeType, CQuerySetNode* parentNode) : parent(parentNode), type(nodeType) {}
    virtual ~CQueryNode() = default;
    CQueryNode(const CQueryNode&) = delete;
    CQueryNode& operator=(const CQueryNode&) = delete;

    virtual void AddWord(QueryItemPtr item) = 0;
    virtual void AddOperator(int code) = 0;
    virtual void AddFileType(int code, std::unique_ptr<CResultSet>* slot) = 0;
    virtual void OpenSet() = 0;
    // Whether this node closed a set.
    virtual bool CloseSet() = 0;
    virtual void FreeChildren() {}
    virtual void ResetResults() = 0;
    virtual CQueryTermNode* NextPendingWord() = 0;
    virtual std::string Dump(int depth) const = 0;

    // Where the node's result lives (a file node's: the root's scope set).
    CResultSet* Result() const { return resultSlot ? resultSlot->get() : nullptr; }

    int op = 0;
    std::vector<QueryItemPtr> words;
    CQuerySetNode* parent;
    std::unique_ptr<CResultSet> result;
    std::unique_ptr<CResultSet>* resultSlot = &result;
    int type;
};

class CQuerySetNode : public CQueryNode {
public:
    CQuerySetNode(CQuerySetNode* parentNode, CQueryRoot* rootNode, int nestDepth)
        : CQueryNode(kSetNode, parentNode), root(rootNode), depth(nestDepth)
    {
    }

    void AddWord(QueryItemPtr item) override;
    void AddOperator(int code) override;
    void AddFileType(int code, std::unique_ptr<CResultSet>* slot) override;
    void OpenSet() override;
    bool CloseSet() override;
    void FreeChildren() override;
    void ResetResults() override;
    CQueryTermNode* NextPendingWord() override;
    std::string Dump(int depth) const override;

    // Makes `node` the last child and the current one.
    CQueryNode* Append(std::unique_ptr<CQueryNode> node);
    std::unique_ptr<CQueryNode> NewWordNode(QueryItemPtr item, int code);
    std::unique_ptr<CQueryNode> NewOperatorNode(int code);
    std::unique_ptr<CQueryNode> NewFileNode(int code, std::unique_ptr<CResultSet>* slot);
    // A new empty set (current), unless that would nest deeper than kMaxQueryNesting.
    void AppendSet();
    void EvaluateSet(bool showAllInstruments);

    CQueryNode* current = nullptr;
    std::vector<std::unique_ptr<CQueryNode>> children;
    std::size_t cursor = 0;
    CQueryRoot* root;
    int depth;  // the root's is 0
};

class CQueryRoot : public CQuerySetNode {
public:
    CQueryRoot() : CQuerySetNode(nullptr, this, 0) {}

    void AddWord(QueryItemPtr item) override;
    void AddOperatorItem(QueryItemPtr item);
    void AddFileTypeItem(QueryItemPtr item);
    void SetScopeSet(std::unique_ptr<CResultSet> set);
    void DropScopeSet();
    // Frees the children, the report and the result; forgets the current child and the words.
    void ClearWords();
    int Evaluate(bool showAllInstruments);
    const std::vector<QueryItemPtr>& GetReport();
    CResultSet* GetResult() const { return result.get(); }
    CResultSet* ScopeSet() const { return scopeSet.get(); }

    bool hasWords = false;
    bool structured = false;
    std::unique_ptr<CResultSet> scopeSet;
    QueryItem* fileTypeItem = nullptr;
    std::vector<QueryItemPtr> report;

private:
    void PutSummary(std::int32_t value);
    QueryItem* m_summary = nullptr;
};

// Node types 3 (operator), 4 (word) and 5 (file type): the type changes as tokens arrive.
class CQueryTermNode : public CQueryNode {
public:
    CQueryTermNode(int nodeType, CQuerySetNode* parentNode) : CQueryNode(nodeType, parentNode) {}

    void AddWord(QueryItemPtr item) override;
    void AddOperator(int code) override;
    void AddFileType(int code, std::unique_ptr<CResultSet>* slot) override;
    void OpenSet() override;
    bool CloseSet() override { return false; }
    void ResetResults() override;
    CQueryTermNode* NextPendingWord() override;
    std::string Dump(int depth) const override;
    void SetResult(std::unique_ptr<CResultSet> set);

    bool visited = false;
    int fileType = 0;
};

// The search context: the tree of one line, its file type and its scope.
class CSoundseekSearch {
public:
    CSoundseekSearch() = default;
    ~CSoundseekSearch();
    CSoundseekSearch(const CSoundseekSearch&) = delete;
    CSoundseekSearch& operator=(const CSoundseekSearch&) = delete;

    bool IsQuery() const { return fileTypeGiven || root->hasWords; }
    void SetScope(std::int32_t id);
    void Reset();
    void ResetScope();
    void ClearWords();
    void AddWord(QueryItemPtr item);
    void AddOperator(QueryItemPtr item);
    void AddFileType(QueryItemPtr item);
    void SetFileTypeFilter(int code, bool negated);
    void ClearFileType();
    void SetScopeSet(std::unique_ptr<CResultSet> set);
    void OpenSet();
    void CloseSet();
    CQueryTermNode* NextPendingWord();
    int Evaluate() { return root->Evaluate(showAllInstruments); }
    const std::vector<QueryItemPtr>& GetReport() { return root->GetReport(); }
    CResultSet* GetResult() const { return root->GetResult(); }
    std::string Dump() const { return root->Dump(0); }

    CQueryTermNode* pendingWord = nullptr;
    std::unique_ptr<CQueryRoot> root = std::make_unique<CQueryRoot>();
    std::int32_t fileType = 0;
    std::int32_t fileTypeNegated = 0;
    std::int32_t lastOperator = 0;
    std::int32_t scopeCount = 0;
    bool fileTypeGiven = false;
    bool recursive = true;
    bool showAllInstruments = true;
    std::int32_t scope = kRootNumber;
    bool scopeStale = true;
    bool rerun = false;
};

}  // namespace orbi::db

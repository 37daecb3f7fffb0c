// The export minifier: before a game page goes out, its main script loses
// every comment and every local name is replaced by a short meaningless one
// ("_0", "_1", …). Nothing else changes: white space, strings, regular
// expressions and template text stay as they are, and the behaviour stays
// exactly the same. Top-level names keep theirs, so other scripts and inline
// handlers still find them.
//
// This module carries the parser, so it is bundled on its own into the
// page's `vel-minify` script element (see minify-entry.js) and never into the
// main script; the export cuts that element out of every game page.
import * as acorn from 'acorn';

const LINE_BREAK = /[\n\r\u2028\u2029]/;

// Kinds of scope: 'root' (the script), 'function' (a function's name and
// parameters), 'body' (a function's body block, where its `var`s live),
// 'static' (a class static block), 'class', 'block' (blocks, switch, for
// heads), 'catch' (a catch clause's parameter).
class Scope {
  constructor(parent, kind, strict) {
    this.parent = parent;
    this.kind = kind;
    this.strict = strict;
    // Declared names in declaration order → new name (null: keeps its name).
    this.decl = new Map();
    this.params = null; // function scopes: the parameter names
    this.children = [];
    this.skip = false;
    if (parent) parent.children.push(this);
  }
}

const isVarScope = (s) => s.kind === 'root' || s.kind === 'body' || s.kind === 'static';

function hasUseStrict(statements) {
  for (const st of statements) {
    if (st.type !== 'ExpressionStatement' || typeof st.directive !== 'string') return false;
    if (st.directive === 'use strict') return true;
  }
  return false;
}

// Every name bound by a parameter or declaration pattern.
function bindingNames(p, out) {
  switch (p.type) {
    case 'Identifier': out.push(p.name); break;
    case 'ObjectPattern':
      for (const prop of p.properties) bindingNames(prop.type === 'RestElement' ? prop : prop.value, out);
      break;
    case 'ArrayPattern':
      for (const el of p.elements) if (el) bindingNames(el, out);
      break;
    case 'RestElement': bindingNames(p.argument, out); break;
    case 'AssignmentPattern': bindingNames(p.left, out); break;
    default: break; // member targets bind nothing
  }
  return out;
}

function parse(text, comments, sourceType) {
  return acorn.parse(text, {
    ecmaVersion: 'latest',
    sourceType,
    allowReturnOutsideFunction: true,
    allowHashBang: true,
    onComment: (block, body, start, end) => {
      comments.push({ s: start, e: end, t: block ? (LINE_BREAK.test(body) ? '\n' : ' ') : '' });
    },
  });
}

// Builds the scope tree of one parsed script and records every identifier
// that may need its new name, with the scope it stands in.
class Analyzer {
  constructor(program) {
    this.root = new Scope(null, 'root', program.sourceType === 'module' || hasUseStrict(program.body));
    this.protectedNames = new Set();
    this.used = new Set(); // every identifier name in the script
    this.refNodes = [];
    this.refScopes = [];
    this.blockFunctions = []; // [scope, name] of sloppy functions declared in blocks
    this.statements(program.body, this.root);
    this.shareBlockFunctionNames();
  }

  declare(scope, name) {
    if (!scope.decl.has(name)) scope.decl.set(name, null);
    this.used.add(name);
  }

  // A `var` lives in the nearest function body (or the script); a `var`
  // repeating a parameter is that parameter. A `var` inside a catch clause
  // that repeats the clause's parameter is assigned through the parameter
  // but declared in the function, so both must carry one name: the clause
  // then gives up its own binding of that name.
  declareVar(scope, name) {
    let target = scope;
    while (!isVarScope(target)) target = target.parent;
    for (let s = scope; s !== target; s = s.parent) {
      if (s.kind === 'catch' && s.decl.has(name)) s.decl.delete(name);
    }
    if (target.kind === 'body' && target.parent.params.has(name)) target = target.parent;
    this.declare(target, name);
  }

  // A function declared in a block of sloppy code is also visible in its
  // function once the block has run, unless a binding of that name is in the
  // way; engines differ on the details. Giving it the very name of the
  // binding its block sees (within its function), or else of a `var` of the
  // function, keeps the same-name relations intact whatever an engine does.
  shareBlockFunctionNames() {
    for (const [block, name] of this.blockFunctions) {
      let s = block.parent;
      while (!s.decl.has(name) && !isVarScope(s)) s = s.parent;
      if (s.decl.has(name) || (s.kind === 'body' && s.parent.params.has(name))) continue;
      this.declare(s, name);
    }
  }

  ref(id, scope) {
    this.used.add(id.name);
    this.refNodes.push(id);
    this.refScopes.push(scope);
  }

  protectKey(key) {
    if (key.type === 'Identifier') {
      this.protectedNames.add(key.name);
      this.used.add(key.name);
    }
  }

  // A direct eval sees (and may add to) every scope around it; `with` puts an
  // object's properties in front of them. Their names must all stay.
  skipOutwards(scope) {
    for (let s = scope; s; s = s.parent) s.skip = true;
  }

  inFunction(scope) {
    for (let s = scope; s; s = s.parent) if (s.kind === 'function') return true;
    return false;
  }

  statements(list, scope) {
    for (let i = 0; i < list.length; i++) this.visit(list[i], scope);
  }

  fn(node, outer) {
    const body = node.body;
    const block = body.type === 'BlockStatement';
    const strict = outer.strict || (block && hasUseStrict(body.body));
    const f = new Scope(outer, 'function', strict);
    f.params = new Set();
    if (node.id && node.type === 'FunctionExpression') {
      this.declare(f, node.id.name);
      this.ref(node.id, f);
    }
    for (const p of node.params) {
      for (const name of bindingNames(p, [])) {
        this.declare(f, name);
        f.params.add(name);
      }
    }
    for (const p of node.params) this.visit(p, f);
    if (block) this.statements(body.body, new Scope(f, 'body', strict));
    else this.visit(body, f);
  }

  cls(node, scope) {
    const c = new Scope(scope, 'class', true);
    if (node.id) {
      if (node.type === 'ClassDeclaration') {
        this.declare(scope, node.id.name);
        this.ref(node.id, scope);
      } else {
        // A class expression's name is seen only inside the class. Outside
        // every function it keeps its name.
        this.declare(c, node.id.name);
        if (!this.inFunction(scope)) c.skip = true;
        this.ref(node.id, c);
      }
    }
    if (node.superClass) this.visit(node.superClass, c);
    for (const el of node.body.body) {
      if (el.type === 'StaticBlock') {
        this.statements(el.body, new Scope(c, 'static', true));
        continue;
      }
      // MethodDefinition, PropertyDefinition, AccessorProperty
      if (el.computed) this.visit(el.key, c);
      else this.protectKey(el.key);
      if (el.value) this.visit(el.value, c);
    }
  }

  varDecl(node, scope) {
    for (const d of node.declarations) {
      for (const name of bindingNames(d.id, [])) {
        if (node.kind === 'var') this.declareVar(scope, name);
        else this.declare(scope, name);
      }
    }
    for (const d of node.declarations) {
      this.visit(d.id, scope);
      if (d.init) this.visit(d.init, scope);
    }
  }

  visit(node, scope) {
    switch (node.type) {
      case 'Identifier':
        this.ref(node, scope);
        return;
      case 'Literal': case 'ThisExpression': case 'Super': case 'EmptyStatement': case 'DebuggerStatement':
      case 'PrivateIdentifier': case 'MetaProperty': case 'TemplateElement': case 'ExportAllDeclaration':
        return;
      case 'ExpressionStatement':
        this.visit(node.expression, scope);
        return;
      case 'MemberExpression':
        this.visit(node.object, scope);
        if (node.computed) this.visit(node.property, scope);
        return;
      case 'CallExpression':
        if (node.callee.type === 'Identifier' && node.callee.name === 'eval') this.skipOutwards(scope);
        this.visit(node.callee, scope);
        this.statements(node.arguments, scope);
        return;
      case 'BinaryExpression': case 'LogicalExpression': {
        // Long operator chains nest deeply on the left: walk them without recursion.
        const rights = [];
        let n = node;
        while (n.type === 'BinaryExpression' || n.type === 'LogicalExpression') {
          rights.push(n.right);
          n = n.left;
        }
        this.visit(n, scope);
        for (let i = rights.length - 1; i >= 0; i--) this.visit(rights[i], scope);
        return;
      }
      case 'Property':
        if (node.computed) this.visit(node.key, scope);
        else this.protectKey(node.key);
        this.visit(node.value, scope);
        return;
      case 'BlockStatement':
        this.statements(node.body, new Scope(scope, 'block', scope.strict));
        return;
      case 'VariableDeclaration':
        this.varDecl(node, scope);
        return;
      case 'FunctionDeclaration':
        if (node.id) {
          const name = node.id.name;
          if (scope.kind !== 'block' || scope.strict) this.declare(scope, name);
          else {
            this.used.add(name);
            this.blockFunctions.push([scope, name]);
          }
          this.ref(node.id, scope);
        }
        this.fn(node, scope);
        return;
      case 'FunctionExpression': case 'ArrowFunctionExpression':
        this.fn(node, scope);
        return;
      case 'ClassDeclaration': case 'ClassExpression':
        this.cls(node, scope);
        return;
      case 'ForStatement': {
        const s = new Scope(scope, 'block', scope.strict);
        if (node.init) this.visit(node.init, s);
        if (node.test) this.visit(node.test, s);
        if (node.update) this.visit(node.update, s);
        this.visit(node.body, s);
        return;
      }
      case 'ForInStatement': case 'ForOfStatement': {
        const s = new Scope(scope, 'block', scope.strict);
        this.visit(node.left, s);
        this.visit(node.right, s);
        this.visit(node.body, s);
        return;
      }
      case 'SwitchStatement': {
        this.visit(node.discriminant, scope);
        const s = new Scope(scope, 'block', scope.strict);
        for (const c of node.cases) {
          if (c.test) this.visit(c.test, s);
          this.statements(c.consequent, s);
        }
        return;
      }
      case 'TryStatement':
        this.visit(node.block, scope);
        if (node.handler) {
          const h = node.handler;
          const k = new Scope(scope, 'catch', scope.strict);
          if (h.param) {
            for (const name of bindingNames(h.param, [])) this.declare(k, name);
            this.visit(h.param, k);
          }
          this.visit(h.body, k);
        }
        if (node.finalizer) this.visit(node.finalizer, scope);
        return;
      case 'WithStatement':
        this.visit(node.object, scope);
        this.skipOutwards(scope);
        this.visit(node.body, scope);
        return;
      case 'LabeledStatement':
        // Labels live apart from variables and keep their names.
        this.used.add(node.label.name);
        this.visit(node.body, scope);
        return;
      case 'BreakStatement': case 'ContinueStatement':
        return;
      case 'ImportDeclaration':
        for (const sp of node.specifiers) this.declare(this.root, sp.local.name);
        return;
      case 'ExportNamedDeclaration':
        if (node.declaration) this.visit(node.declaration, scope);
        return;
      case 'ExportDefaultDeclaration':
        this.visit(node.declaration, scope);
        return;
      default:
        this.children(node, scope);
    }
  }

  // Nodes whose identifiers are all references: visit every child node.
  children(node, scope) {
    for (const key in node) {
      if (key === 'type' || key === 'start' || key === 'end') continue;
      const v = node[key];
      if (v === null || typeof v !== 'object') continue;
      if (Array.isArray(v)) {
        for (const el of v) if (el && typeof el.type === 'string') this.visit(el, scope);
      } else if (typeof v.type === 'string') {
        this.visit(v, scope);
      }
    }
  }
}

// Gives every declared local name a new one, unique in the whole script.
function assignNames(root, used, protectedNames) {
  let counter = 0;
  let declared = 0;
  const stack = [root];
  while (stack.length) {
    const s = stack.pop();
    declared += s.decl.size;
    if (s !== root && !s.skip) {
      for (const name of s.decl.keys()) {
        if (protectedNames.has(name)) continue;
        let next;
        do next = '_' + (counter++).toString(36); while (used.has(next));
        used.add(next);
        s.decl.set(name, next);
      }
    }
    for (let i = s.children.length - 1; i >= 0; i--) stack.push(s.children[i]);
  }
  return declared;
}

function debugEnabled() {
  return typeof process !== 'undefined' && !!process && !!process.env && !!process.env.VEL_MINIFY_DBG;
}

// Script text → minified text; the input itself when it is not a non-empty
// text or does not parse. Internal faults throw (see velMinify).
export function velMinifyCore(text) {
  if (typeof text !== 'string' || text === '') return text;
  let comments = [];
  let program;
  try {
    program = parse(text, comments, 'script');
  } catch {
    comments = [];
    try {
      program = parse(text, comments, 'module');
    } catch {
      return text;
    }
  }

  const a = new Analyzer(program);
  const declared = assignNames(a.root, a.used, a.protectedNames);

  const renames = [];
  const { refNodes, refScopes, root } = a;
  for (let i = 0; i < refNodes.length; i++) {
    const id = refNodes[i];
    for (let s = refScopes[i]; s; s = s.parent) {
      const next = s.decl.get(id.name);
      if (next === undefined) continue;
      if (next !== null && s !== root && !s.skip) renames.push({ s: id.start, e: id.end, t: next });
      break;
    }
  }
  renames.sort((x, y) => x.s - y.s); // nearly sorted already

  // One ascending pass over both edit lists; an edit overlapping one
  // already applied is dropped.
  const out = [];
  let pos = 0;
  let ci = 0;
  let ri = 0;
  while (ci < comments.length || ri < renames.length) {
    const e = ri >= renames.length || (ci < comments.length && comments[ci].s <= renames[ri].s)
      ? comments[ci++] : renames[ri++];
    if (e.s < pos) continue;
    out.push(text.slice(pos, e.s), e.t);
    pos = e.e;
  }
  out.push(text.slice(pos));

  if (debugEnabled()) {
    process.stderr.write('[dbg] renames=' + renames.length + ' comments=' + comments.length + ' allDecl=' + declared + '\n');
  }
  return out.join('');
}

// Script text → minified text, or the input unchanged on any failure.
export function velMinify(text) {
  try {
    const out = velMinifyCore(text);
    return typeof out === 'string' ? out : text;
  } catch (e) {
    console.warn('[minify] kept the script as it is:', e && e.message ? e.message : e);
    return text;
  }
}

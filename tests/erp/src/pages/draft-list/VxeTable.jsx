// The draft list table: hand-written markup in the style of a vxe-table with virtual
// scrolling. Only the rows near the scroll position are elements of the page; the
// operation column is a fixed right column whose body scrolls with the main body.
import React, { useEffect, useRef } from 'react';

const COLUMNS = [
  { key: 'check', title: '', width: 44 },
  { key: 'info', title: '商品信息', width: 470 },
  { key: 'sku', title: 'SKU', width: 220 },
  { key: 'price', title: '价格(USD)', width: 100 },
  { key: 'shop', title: '店铺', width: 120 },
  { key: 'time', title: '创建时间', width: 150 },
  { key: 'operate', title: '操作', width: 150 },
];

function el(tag, attrs = {}, children = []) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'text') node.textContent = v;
    else if (k === 'style') node.setAttribute('style', v);
    else node.setAttribute(k, v);
  }
  for (const c of children) node.appendChild(typeof c === 'string' ? document.createTextNode(c) : c);
  return node;
}

function colgroup() {
  return el('colgroup', {}, COLUMNS.map((c) => el('col', { style: `width:${c.width}px` })));
}

function operateButtons() {
  // The ERP renders Ant Design link buttons; two-character labels get the inserted blank.
  return [
    el('button', { type: 'button', class: 'ant-btn ant-btn-link ant-btn-sm erp-edit-btn' }, [el('span', { text: '编 辑' })]),
    el('button', { type: 'button', class: 'ant-btn ant-btn-link ant-btn-sm erp-delete-btn' }, [el('span', { text: '删 除' })]),
  ];
}

function mainRow(row, withButtons) {
  const link = new URL(row.source_url, window.location.origin).href;
  const cells = [
    el('td', { class: 'vxe-body--column col--checkbox' }, [el('div', { class: 'vxe-cell' }, [el('input', { type: 'checkbox', class: 'row-check' })])]),
    el('td', { class: 'vxe-body--column col--info' }, [el('div', { class: 'vxe-cell' }, [
      el('div', { class: 'product-info' }, [
        el('img', { class: 'product-img', src: row.image, alt: '' }),
        el('div', { class: 'product-text' }, [
          el('a', { class: 'product-title', href: link, target: '_blank', rel: 'noopener', text: row.title }),
          el('div', { class: 'product-id', text: `ID: ${row.id}  货源: ${row.product_id}` }),
        ]),
      ]),
    ])]),
    el('td', { class: 'vxe-body--column col--sku' }, [el('div', { class: 'vxe-cell sku-cell', text: row.skus.join(' / ') })]),
    el('td', { class: 'vxe-body--column col--price' }, [el('div', { class: 'vxe-cell', text: String(row.price) })]),
    el('td', { class: 'vxe-body--column col--shop' }, [el('div', { class: 'vxe-cell', text: row.shop })]),
    el('td', { class: 'vxe-body--column col--time' }, [el('div', { class: 'vxe-cell', text: row.created_at })]),
    el('td', { class: `vxe-body--column col--operate${withButtons === 'main' ? '' : ' fixed--hidden'}` }, [
      el('div', { class: 'vxe-cell' }, withButtons === 'none' ? [] : operateButtons()),
    ]),
  ];
  return el('tr', { class: 'vxe-body--row', rowid: `row_${row.id}`, 'data-draft-id': row.id }, cells);
}

function fixedRow(row) {
  return el('tr', { class: 'vxe-body--row', rowid: `row_${row.id}`, 'data-draft-id': row.id }, [
    el('td', { class: 'vxe-body--column col--operate' }, [el('div', { class: 'vxe-cell' }, operateButtons())]),
  ]);
}

// Props: rows, rowHeight, bodyHeight, editIn ("fixed" | "main" | "both"), syncRender, renderDelay (ms
// from a scroll event to the rows of the new place: a busy page), drawAll (every row is drawn,
// as in a table without virtual scrolling), reuseRows (the row elements stay by position and
// are redrawn with the draft now at that place: a list that redraws rows in place), onEdit(id),
// onDelete(id).
export default function VxeTable({ rows, rowHeight = 60, bodyHeight = 560, editIn = 'fixed', syncRender = true, renderDelay = 0, drawAll = false, reuseRows = false, onEdit, onDelete }) {
  const hostRef = useRef(null);
  const handlers = useRef({ onEdit, onDelete });
  handlers.current = { onEdit, onDelete };

  useEffect(() => {
    const host = hostRef.current;
    host.innerHTML = '';
    const withFixed = editIn !== 'main';
    const mainButtons = editIn === 'main' || editIn === 'both' ? (editIn === 'main' ? 'main' : 'hidden') : 'none';
    // A list drawn in full takes its height from its rows (each of the row height); a virtual
    // list from its spacer, its drawn rows of the row height too.
    const totalHeight = drawAll ? 0 : rows.length * rowHeight;
    const sized = (tr) => { tr.style.height = `${rowHeight}px`; return tr; };

    const table = el('div', { class: 'vxe-table vxe-table--render-default tid_1 border--full row--highlight size--small is--virtual-y' });
    const mainWrapper = el('div', { class: 'vxe-table--main-wrapper' });
    const headTable = el('table', { class: 'vxe-table--header', cellspacing: '0', cellpadding: '0' }, [
      colgroup(),
      el('thead', {}, [el('tr', { class: 'vxe-header--row' }, COLUMNS.map((c) => el('th', { class: `vxe-header--column col--${c.key}` }, [el('div', { class: 'vxe-cell', text: c.title })])))]),
    ]);
    const headWrapper = el('div', { class: 'vxe-table--header-wrapper body--wrapper' }, [headTable]);
    const body = el('div', { class: 'vxe-table--body-wrapper body--wrapper', style: `height:${bodyHeight}px` });
    const ySpace = el('div', { class: 'vxe-body--y-space', style: `height:${totalHeight}px` });
    const tbody = el('tbody');
    const bodyTable = el('table', { class: 'vxe-table--body', cellspacing: '0', cellpadding: '0' }, [colgroup(), tbody]);
    body.appendChild(ySpace);
    body.appendChild(bodyTable);
    mainWrapper.appendChild(headWrapper);
    mainWrapper.appendChild(body);
    table.appendChild(mainWrapper);

    let fixedBody = null;
    let fixedTbody = null;
    let fixedTable = null;
    let fixedWrapper = null;
    if (withFixed) {
      fixedWrapper = el('div', { class: 'vxe-table--fixed-right-wrapper' });
      const fixedHead = el('div', { class: 'vxe-table--header-wrapper fixed-right--wrapper' }, [
        el('table', { class: 'vxe-table--header', cellspacing: '0', cellpadding: '0' }, [
          el('thead', {}, [el('tr', { class: 'vxe-header--row' }, [el('th', { class: 'vxe-header--column col--operate' }, [el('div', { class: 'vxe-cell', text: '操作' })])])]),
        ]),
      ]);
      fixedBody = el('div', { class: 'vxe-table--body-wrapper fixed-right--wrapper', style: `height:${bodyHeight}px` });
      fixedTbody = el('tbody');
      fixedTable = el('table', { class: 'vxe-table--body', cellspacing: '0', cellpadding: '0' }, [fixedTbody]);
      fixedBody.appendChild(el('div', { class: 'vxe-body--y-space', style: `height:${totalHeight}px` }));
      fixedBody.appendChild(fixedTable);
      fixedWrapper.appendChild(fixedHead);
      fixedWrapper.appendChild(fixedBody);
      table.appendChild(el('div', { class: 'vxe-table--fixed-wrapper' }, [fixedWrapper]));
    }
    if (!rows.length) {
      table.appendChild(el('div', { class: 'vxe-table--empty-block' }, [el('div', { class: 'vxe-table--empty-content', text: '暂无数据' })]));
    }
    host.appendChild(table);

    const desc = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop');
    const readTop = (node) => desc.get.call(node);
    const writeTop = (node, v) => desc.set.call(node, v);

    const mainRows = new Map();
    const fixedRows = new Map();
    const BUFFER = 3;
    let lastRange = '';

    function render() {
      const top = readTop(body);
      const start = drawAll ? 0 : Math.max(0, Math.floor(top / rowHeight) - BUFFER);
      const end = drawAll ? rows.length : Math.min(rows.length, Math.ceil((top + bodyHeight) / rowHeight) + BUFFER);
      const range = `${start}:${end}`;
      if (range === lastRange) return;
      lastRange = range;
      if (reuseRows) {
        redrawInPlace(start, end);
        return;
      }
      const keep = new Set();
      for (let i = start; i < end; i += 1) keep.add(rows[i].id);
      for (const [id, tr] of mainRows) if (!keep.has(id)) { tr.remove(); mainRows.delete(id); }
      for (const [id, tr] of fixedRows) if (!keep.has(id)) { tr.remove(); fixedRows.delete(id); }
      for (let i = start; i < end; i += 1) {
        const row = rows[i];
        let tr = mainRows.get(row.id);
        if (!tr) { tr = sized(mainRow(row, mainButtons)); mainRows.set(row.id, tr); }
        tbody.appendChild(tr);
        if (fixedTbody) {
          let ftr = fixedRows.get(row.id);
          if (!ftr) { ftr = sized(fixedRow(row)); fixedRows.set(row.id, ftr); }
          fixedTbody.appendChild(ftr);
        }
      }
      const offset = `translateY(${start * rowHeight}px)`;
      bodyTable.style.transform = offset;
      if (fixedTable) fixedTable.style.transform = offset;
    }

    // Row elements by place: the k-th drawn row (and its 编辑 button) stays the same element and
    // shows the draft now at that place; only the cells that show the draft are drawn anew.
    const mainPool = [];
    const fixedPool = [];
    function redrawInPlace(start, end) {
      const count = end - start;
      while (mainPool.length > count) mainPool.pop().remove();
      while (fixedPool.length > count) fixedPool.pop().remove();
      for (let k = 0; k < count; k += 1) {
        const row = rows[start + k];
        const fresh = sized(mainRow(row, mainButtons));
        let tr = mainPool[k];
        if (!tr) {
          tr = fresh;
          mainPool[k] = tr;
          tbody.appendChild(tr);
        } else if (tr.getAttribute('data-draft-id') !== row.id) {
          const cells = Array.from(tr.children);
          const freshCells = Array.from(fresh.children);
          // The operation cell (its buttons) stays; the others show the new draft.
          for (let c = 0; c < cells.length - 1; c += 1) tr.replaceChild(freshCells[c], cells[c]);
          tr.setAttribute('rowid', `row_${row.id}`);
          tr.setAttribute('data-draft-id', row.id);
        }
        if (fixedTbody) {
          let ftr = fixedPool[k];
          if (!ftr) {
            ftr = sized(fixedRow(row));
            fixedPool[k] = ftr;
            fixedTbody.appendChild(ftr);
          } else {
            ftr.setAttribute('rowid', `row_${row.id}`);
            ftr.setAttribute('data-draft-id', row.id);
          }
        }
      }
      const offset = `translateY(${start * rowHeight}px)`;
      bodyTable.style.transform = offset;
      if (fixedTable) fixedTable.style.transform = offset;
    }

    function syncFixed() {
      if (fixedBody && readTop(fixedBody) !== readTop(body)) writeTop(fixedBody, readTop(body));
    }

    // Rows render on the scroll event, as in a virtual table. With `vt_async=0` a script that
    // sets the body's scroll position sees the new rows at once (the list renders in the same
    // task); scrolling by wheel or scrollIntoView still renders on the scroll event.
    if (syncRender) {
      Object.defineProperty(body, 'scrollTop', {
        configurable: true,
        get() { return readTop(this); },
        set(v) { writeTop(this, v); render(); syncFixed(); },
      });
      const nativeScrollTo = body.scrollTo.bind(body);
      body.scrollTo = (...args) => { nativeScrollTo(...args); render(); syncFixed(); };
      const nativeScrollBy = body.scrollBy.bind(body);
      body.scrollBy = (...args) => { nativeScrollBy(...args); render(); syncFixed(); };
    }

    // A busy page renders the rows of a new place late: the timer stands for its late frame.
    let pending = null;
    const onMainScroll = () => {
      if (renderDelay <= 0) { render(); syncFixed(); return; }
      if (pending) return;
      pending = setTimeout(() => { pending = null; render(); syncFixed(); }, renderDelay);
    };
    const onFixedScroll = () => {
      if (readTop(fixedBody) !== readTop(body)) { writeTop(body, readTop(fixedBody)); render(); }
    };
    body.addEventListener('scroll', onMainScroll);
    if (fixedBody) fixedBody.addEventListener('scroll', onFixedScroll);

    const onClick = (ev) => {
      const btn = ev.target.closest('button');
      if (!btn || !host.contains(btn)) return;
      const tr = btn.closest('tr.vxe-body--row');
      const id = tr ? tr.getAttribute('data-draft-id') : '';
      if (!id) return;
      if (btn.classList.contains('erp-edit-btn')) handlers.current.onEdit && handlers.current.onEdit(id);
      else if (btn.classList.contains('erp-delete-btn')) handlers.current.onDelete && handlers.current.onDelete(id);
    };
    host.addEventListener('click', onClick);

    function placeFixed() {
      if (!fixedWrapper) return;
      const scrollbar = body.offsetWidth - body.clientWidth;
      fixedWrapper.style.right = `${Math.max(0, scrollbar)}px`;
    }

    render();
    placeFixed();
    window.addEventListener('resize', placeFixed);
    return () => {
      if (pending) clearTimeout(pending);
      body.removeEventListener('scroll', onMainScroll);
      if (fixedBody) fixedBody.removeEventListener('scroll', onFixedScroll);
      host.removeEventListener('click', onClick);
      window.removeEventListener('resize', placeFixed);
    };
  }, [rows, rowHeight, bodyHeight, editIn, syncRender, renderDelay, drawAll, reuseRows]);

  return <div className="erp-vxe-host" ref={hostRef} />;
}

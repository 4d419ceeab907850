// The ERP's searchable select: a read-only combobox in the box and the ERP's own search
// box ("输入搜索值") at the top of the dropdown, which filters the (virtual) option list
// a moment after typing.
import React, { useEffect, useMemo, useRef, useState } from 'react';
import { Input, Select } from 'antd';
import { flagMs } from './boot';

export default function ErpSearchSelect({ options, value, onChange, placeholder = '请选择', className = '', style, id, notFoundContent }) {
  const [query, setQuery] = useState('');
  const [applied, setApplied] = useState('');
  const timer = useRef(null);

  useEffect(() => {
    clearTimeout(timer.current);
    const wait = flagMs('filter_delay', 120);
    if (wait <= 0) setApplied(query);
    else timer.current = setTimeout(() => setApplied(query), wait);
    return () => clearTimeout(timer.current);
  }, [query]);

  const shown = useMemo(() => {
    const q = applied.trim().toLowerCase();
    if (!q) return options;
    return options.filter((o) => String(o.label).toLowerCase().includes(q));
  }, [options, applied]);

  return (
    <Select
      id={id}
      className={`erp-search-select ${className}`}
      style={style}
      placeholder={placeholder}
      value={value === '' ? undefined : value}
      options={shown}
      showSearch={false}
      notFoundContent={notFoundContent}
      onChange={(v) => {
        onChange(v);
        setQuery('');
      }}
      onOpenChange={(open) => {
        if (!open) setQuery('');
      }}
      popupRender={(menu) => (
        <div className="erp-select-popup">
          <div className="erp-select-popup-search">
            <Input
              placeholder="输入搜索值"
              allowClear
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => e.stopPropagation()}
            />
          </div>
          {menu}
        </div>
      )}
    />
  );
}

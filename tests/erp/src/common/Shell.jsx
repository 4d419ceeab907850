// Frame of every ERP page: Ant Design locale and App context, the top bar and the notices.
import React, { useEffect, useState } from 'react';
import { App as AntApp, ConfigProvider, Spin } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { boot, buttonSpace, flagMs, flagOn, modeInfo } from './boot';
import NoticeHost from './Notices';

export function Shell({ title, children }) {
  const modes = boot.modes || {};
  return (
    <ConfigProvider locale={zhCN} button={{ autoInsertSpace: buttonSpace(true) }}>
      <AntApp>
        <div className="erp-layout">
          <header className="erp-header">
            <span className="erp-logo">ERP 后台</span>
            <nav className="erp-nav">
              {Object.entries(modes).map(([key, m]) => (
                <a key={key} className={`erp-nav-item${key === boot.mode ? ' erp-nav-item-active' : ''}`} href={m.list}>
                  {m.label}
                </a>
              ))}
              <a className="erp-nav-item" href="/toolkit">工具页</a>
            </nav>
            <span className="erp-user">tester</span>
          </header>
          <main className="erp-main">
            {title ? <h2 className="erp-page-title">{title}{boot.mode ? <span className="erp-mode-label">{modeInfo().label}</span> : null}</h2> : null}
            {children}
          </main>
        </div>
        <NoticeHost />
      </AntApp>
    </ConfigProvider>
  );
}

// True once the page may show its main content: after the `slow` delay, never with `never_ready`.
export function useReadyDelay(extraMs = 0) {
  const never = flagOn('never_ready');
  const wait = flagMs('slow', 0) + extraMs;
  const [ready, setReady] = useState(!never && wait <= 0);
  useEffect(() => {
    if (never || wait <= 0) return undefined;
    const t = setTimeout(() => setReady(true), wait);
    return () => clearTimeout(t);
  }, [never, wait]);
  return ready;
}

export function PageSpinner({ tip = '加载中...' }) {
  return (
    <div className="erp-page-loading">
      <Spin size="large" tip={tip}>
        <div className="erp-page-loading-box" />
      </Spin>
    </div>
  );
}

import { Component, type ErrorInfo, type ReactNode } from 'react';
import { recordUiError } from './error-log';

interface State {
  error: Error | null;
  componentStack: string;
}

function detailsOf(error: Error, componentStack: string): string {
  let text = `${error.message}\n\n${error.stack ?? ''}`;
  if (componentStack) text += `\n\n组件栈:${componentStack}`;
  return text;
}

/** The last line of defence: a render error becomes a recoverable screen and a log entry. */
export class ErrorBoundary extends Component<{ children: ReactNode; reload?: () => void }, State> {
  override state: State = { error: null, componentStack: '' };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    const componentStack = info.componentStack ?? '';
    this.setState({ componentStack });
    recordUiError({ kind: 'react', message: error.message, stack: error.stack, componentStack });
  }

  private copy = (): void => {
    const { error, componentStack } = this.state;
    if (!error) return;
    const text = [error.message, error.stack ?? '', componentStack].join('\n\n');
    try {
      void navigator.clipboard?.writeText(text).catch(() => undefined);
    } catch {
      // Copying is a convenience; the log already holds the details.
    }
  };

  override render(): ReactNode {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    const reload = this.props.reload ?? (() => window.location.reload());
    return (
      <div
        role="alert"
        data-testid="error-screen"
        style={{ position: 'fixed', inset: 0, display: 'flex', alignItems: 'center', justifyContent: 'center', padding: 16 }}
      >
        <div style={{ maxWidth: 640, width: '100%', display: 'grid', gap: 12 }}>
          <h2 style={{ margin: 0 }}>界面出错了 / Something went wrong</h2>
          <p style={{ margin: 0 }}>界面遇到未处理的异常。错误详情已保存到本地,可复制后反馈;「重新加载」通常能恢复。</p>
          <pre
            data-testid="error-details"
            style={{ maxHeight: 240, overflow: 'auto', userSelect: 'text', fontFamily: 'monospace', fontSize: 12, whiteSpace: 'pre-wrap', margin: 0 }}
          >
            {detailsOf(error, componentStack)}
          </pre>
          <div style={{ display: 'flex', gap: 8 }}>
            <button type="button" onClick={reload} style={{ background: '#0A6E8A', color: '#fff', border: 'none', borderRadius: 8, padding: '8px 16px' }}>
              重新加载
            </button>
            <button type="button" onClick={this.copy} style={{ borderRadius: 8, padding: '8px 16px' }}>
              复制错误信息
            </button>
          </div>
        </div>
      </div>
    );
  }
}

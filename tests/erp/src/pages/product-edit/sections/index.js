// Sections of the product edit page, in page order. Each has an element id (the anchor of
// the side navigation), a title, the modes that show it and its component. A section reads
// and writes the form through useEditForm().
import BasicInfoSection from './BasicInfoSection';
import AttributesSection from './AttributesSection';
import SkuSection from './SkuSection';
import ImagesSection from './ImagesSection';
import PackageSection from './PackageSection';
import ComplianceSection from './ComplianceSection';
import MobileDescSection from './MobileDescSection';
import DetailSection from './DetailSection';
import SemiHostedSection from './SemiHostedSection';
import MediaSection from './MediaSection';

const ALL = ['self', 'full', 'haituo'];

export const SECTIONS = [
  { id: 'basicInfo', title: '基本信息', modes: ALL, Component: BasicInfoSection },
  { id: 'attrInfo', title: '产品属性', modes: ALL, Component: AttributesSection },
  { id: 'skuInfo', title: 'SKU信息', modes: ALL, Component: SkuSection },
  { id: 'imageInfo', title: '图片信息', modes: ALL, Component: ImagesSection },
  { id: 'mediaInfo', title: '变种图片与视频', modes: ALL, Component: MediaSection },
  { id: 'packageInfo', title: '包装信息', modes: ALL, Component: PackageSection },
  { id: 'complianceInfo', title: '合规信息', modes: ALL, Component: ComplianceSection },
  { id: 'descInfo', title: '描述信息', modes: ALL, Component: MobileDescSection },
  { id: 'detailInfo', title: '详情描述', modes: ALL, Component: DetailSection },
  { id: 'choiceInfo', title: '半托管', modes: ['self'], Component: SemiHostedSection },
];
